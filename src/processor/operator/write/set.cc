#include "processor/operator/write/set.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "processor/expression/expression_evaluator.h"
#include "processor/expression/typed_array.h"
#include "processor/operator/write/row_image.h"
#include "processor/operator/write/row_value.h"
#include "processor/operator/write/row_writes.h"
#include "storage/table/column_value.h"

namespace ruvo::processor {
namespace {

std::string missing_text(const SetOp& op) {
  return std::string(op.is_node ? "Node" : "Rel") + " table '" + op.target.table_name +
         "' not found for SET";
}

// The table's columns and, for the ids, the row image with the carried
// input columns; taken under a read guard released on return.
struct Image {
  std::vector<storage::TableColumn> columns;
  DataChunk chunk;
  // What the image's names of the table's columns begin with: "{var}.",
  // or nothing.
  std::string prefix{};
};

// Calls `read` with the table's columns and a reader of its cells (of
// `rows` rows), under a read guard held for the call.
template <typename Read>
auto under_table(const SetOp& op, size_t rows, Read read)
    -> decltype(read(std::declval<const std::vector<storage::TableColumn>&>(),
                     std::declval<const ValueReader&>())) {
  if (op.is_node) {
    auto table = op.target.storage->node_table_by_name(op.target.table_name);
    if (!table) return make_unexpected(failure(missing_text(op)));
    return read((*table)->columns(), node_value_reader(**table, rows));
  }
  auto table = op.target.storage->rel_table_by_name(op.target.table_name);
  if (!table) return make_unexpected(failure(missing_text(op)));
  return read((*table)->columns(), rel_value_reader(**table));
}

// The table's columns and their cells for the ids.
Result<Image, ExecutionError> after_image(const SetOp& op, const CollectedIds& ids) {
  return under_table(op, ids.ids.size(),
                     [&](const std::vector<storage::TableColumn>& columns,
                         const ValueReader& reader) -> Result<Image, ExecutionError> {
                       Image image;
                       image.columns = columns;
                       auto chunk = read_rows_chunk(image.columns, ids.ids, reader);
                       if (!chunk.ok()) return make_unexpected(failure(chunk.error()));
                       image.chunk = std::move(*chunk);
                       return image;
                     });
}

// Where a chunk holds another variable of the set's table (`SetOp::peers`):
// the field of its ids and, per field "{peer}.{col}", the table column.
struct PeerFields {
  size_t ids = 0;
  std::vector<std::pair<size_t, size_t>> cells{};
};

std::vector<PeerFields> peer_fields(const SetOp& op,
                                    const std::vector<storage::TableColumn>& columns,
                                    const DataChunk& chunk) {
  std::vector<PeerFields> out;
  const std::vector<std::string>& names = chunk.field_names();
  for (const std::string& peer : op.peers) {
    const auto at = std::find(names.begin(), names.end(), peer + "._id");
    if (at == names.end()) continue;
    PeerFields fields{.ids = static_cast<size_t>(at - names.begin())};
    for (size_t f = 0; f < names.size() && f < chunk.num_columns(); ++f) {
      for (size_t c = 0; c < columns.size(); ++c) {
        if (names[f] == peer + "." + columns[c].name) fields.cells.emplace_back(f, c);
      }
    }
    if (!fields.cells.empty()) out.push_back(std::move(fields));
  }
  return out;
}

// The peer's id in a row: its Int64 cell, none for a Null (a variable an
// OPTIONAL MATCH left unbound).
std::optional<uint64_t> peer_id(const DataChunk& chunk, const PeerFields& peer, uint64_t row) {
  const std::optional<int64_t> id = chunk.get_i64(peer.ids, row);
  if (!id || *id < 0) return std::nullopt;
  return static_cast<uint64_t>(*id);
}

// The chunk with the cells of `fields` replaced, row by row, by `value`.
template <typename ValueOf>
Result<DataChunk, ExecutionError> with_cells(const DataChunk& chunk,
                                             const std::vector<size_t>& fields, ValueOf value) {
  std::vector<std::shared_ptr<arrow::Array>> columns;
  for (size_t c = 0; c < chunk.num_columns(); ++c) columns.push_back(chunk.column(c));
  for (const size_t f : fields) {
    std::vector<Value> values(chunk.num_rows());
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) values[r] = value(f, r);
    auto array =
        values_to_array(values, chunk.column_types()[f], static_cast<int64_t>(values.size()));
    if (!array.ok()) return make_unexpected(array.error());
    columns[f] = std::move(array->array);
  }
  return DataChunk(std::move(columns), chunk.column_types(), chunk.num_rows())
      .with_field_names(std::vector<std::string>(chunk.field_names()));
}

// The chunk with the properties it carries of the set table's other
// variables read again from the table: an earlier write of the statement
// may have changed them since they were matched.
Result<DataChunk, ExecutionError> with_stored_peers(const SetOp& op, DataChunk chunk) {
  if (op.peers.empty()) return chunk;
  return under_table(op, chunk.num_rows(),
                     [&](const std::vector<storage::TableColumn>& columns,
                         const ValueReader& reader) -> Result<DataChunk, ExecutionError> {
                       const std::vector<PeerFields> peers = peer_fields(op, columns, chunk);
                       if (peers.empty()) return std::move(chunk);
                       std::vector<size_t> fields;
                       std::unordered_map<size_t, std::pair<const PeerFields*, size_t>> source;
                       for (const PeerFields& peer : peers) {
                         for (const auto& [f, c] : peer.cells) {
                           fields.push_back(f);
                           source[f] = {&peer, c};
                         }
                       }
                       return with_cells(chunk, fields, [&](size_t f, uint64_t r) {
                         const auto& [peer, c] = source.at(f);
                         const std::optional<uint64_t> id = peer_id(chunk, *peer, r);
                         const storage::StoredValue stored =
                             id ? reader(*id, c) : storage::StoredValue();
                         return stored ? *stored : chunk.get_value(f, r).value_or(Value());
                       });
                     });
}

// The variable whose columns the image holds: the set's own, else the one
// it reads as, else that of the input's first id field "{var}._id".
std::string image_variable(const SetOp& op, const std::vector<DataChunk>& input) {
  if (!op.variable.empty()) return op.variable;
  if (!op.reads_as.empty()) return op.reads_as;
  for (const DataChunk& chunk : input) {
    if (chunk.num_columns() == 0) continue;
    const std::optional<size_t> f = id_field(chunk);
    if (!f || *f >= chunk.field_names().size()) return {};
    const std::string_view name = chunk.field_names()[*f];
    constexpr std::string_view kSuffix = "._id";
    if (!name.ends_with(kSuffix)) return {};
    return std::string(name.substr(0, name.size() - kSuffix.size()));
  }
  return {};
}

// The image with the carried input columns, which the values read. The
// image's columns are the variable's "{var}.{col}", as everywhere else, so
// that another variable's property or an alias of the same name is not
// taken for one of them.
Result<Image, ExecutionError> row_image(const SetOp& op, const CollectedIds& ids,
                                        const std::vector<DataChunk>& input) {
  RUVO_ASSIGN_OR_RETURN(Image image, after_image(op, ids));
  if (const std::string variable = image_variable(op, input); !variable.empty()) {
    image.prefix = variable + ".";
    std::vector<std::string> names = image.chunk.field_names();
    for (std::string& name : names) name = variable + "." + name;
    image.chunk = std::move(image.chunk).with_field_names(std::move(names));
  }
  if (auto carried = carry_input_columns(image.chunk, input, ids.positions, op.variable);
      !carried.ok()) {
    return make_unexpected(failure(carried.error()));
  }
  RUVO_ASSIGN_OR_RETURN(image.chunk, with_stored_peers(op, std::move(image.chunk)));
  return image;
}

// The column an item writes: the first of its name, else the planner's.
size_t item_column(const planner::SetItem& item, const std::vector<storage::TableColumn>& columns) {
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].name == item.column_name) return c;
  }
  return static_cast<size_t>(item.column_idx);
}

// The value as the column stores it, or the table's refusal; nothing is
// written before every value of the statement passed.
Result<Value, ExecutionError> stored_form(Value value, const std::string& table,
                                          const storage::TableColumn& column) {
  if (auto converted = storage::to_column_value(table, column, value); !converted) {
    return make_unexpected(failure(converted.error().to_string()));
  }
  return value;
}

// Every item's value for every row of `chunk`, rows of the image.
Result<std::vector<std::vector<Value>>, ExecutionError> evaluate_rows(const SetOp& op,
                                                                      const Image& image,
                                                                      const DataChunk& chunk) {
  std::vector<std::vector<Value>> out;
  // The operator's evaluation services; a record made without them (but
  // with a registry) evaluates with the registry alone.
  std::optional<EvalContext> own;
  const EvalContext* ctx = op.target.evaluation();
  if (ctx == nullptr && op.function_registry) {
    own.emplace();
    own->function_registry = op.function_registry;
    ctx = &*own;
  }
  for (const planner::SetItem& item : op.items) {
    std::vector<Value> values(chunk.num_rows());
    if (ctx) {
      auto column = evaluate(*ctx, item.value, chunk);
      if (!column.ok()) return make_unexpected(failure(column.error().to_string()));
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        values[r] = column->get_value(static_cast<int64_t>(r)).value_or(Value());
      }
    } else {
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        RUVO_ASSIGN_OR_RETURN(values[r], evaluate_row_value(item.value, chunk, r));
      }
    }
    const size_t c = item_column(item, image.columns);
    if (c < image.columns.size()) {
      for (Value& v : values) {
        RUVO_ASSIGN_OR_RETURN(v, stored_form(std::move(v), op.target.table_name, image.columns[c]));
      }
    }
    out.push_back(std::move(values));
  }
  return out;
}

// A field of the image holding a column an item writes, of the target's
// rows or of a peer's (`peer` set; see peer_fields).
struct WrittenField {
  size_t field = 0;
  size_t item = 0;
  const PeerFields* peer = nullptr;
};

std::vector<WrittenField> written_fields(const SetOp& op, const Image& image,
                                         const std::vector<PeerFields>& peers) {
  std::vector<WrittenField> out;
  const std::vector<std::string>& names = image.chunk.field_names();
  for (size_t i = 0; i < op.items.size(); ++i) {
    const size_t written = item_column(op.items[i], image.columns);
    if (written >= image.columns.size()) continue;
    for (size_t f = 0; f < names.size() && f < image.chunk.num_columns(); ++f) {
      if (names[f] == image.prefix + image.columns[written].name) out.push_back({f, i});
    }
    for (const PeerFields& peer : peers) {
      for (const auto& [f, c] : peer.cells) {
        if (c == written) out.push_back({f, i, &peer});
      }
    }
  }
  // A later item of the same column wins, as it does when written.
  std::stable_sort(out.begin(), out.end(),
                   [](const WrittenField& x, const WrittenField& y) { return x.field < y.field; });
  return out;
}

// The rows of the image cut into runs in which no row reads a row of the
// table (its own or a peer's) that an earlier row of its run sets: such a
// row opens the next run. The ends of the runs, in order.
std::vector<size_t> runs_of_unwritten_reads(const std::vector<uint64_t>& ids,
                                            const DataChunk& chunk,
                                            const std::vector<PeerFields>& peers) {
  std::vector<size_t> ends;
  std::unordered_set<uint64_t> written;
  for (size_t r = 0; r < ids.size(); ++r) {
    bool reads_written = written.contains(ids[r]);
    for (const PeerFields& peer : peers) {
      const std::optional<uint64_t> id = peer_id(chunk, peer, r);
      reads_written = reads_written || (id && written.contains(*id));
    }
    if (reads_written) {
      ends.push_back(r);
      written.clear();
    }
    written.insert(ids[r]);
  }
  ends.push_back(ids.size());
  return ends;
}

// The image's rows [begin, end), with the cells of the columns the items
// write replaced, for each row, by the value an earlier row gave the row of
// the table the cell is of.
Result<DataChunk, ExecutionError> run_rows(
    const Image& image, const std::vector<WrittenField>& written, const std::vector<uint64_t>& ids,
    size_t begin, size_t end,
    const std::unordered_map<uint64_t, std::vector<std::optional<Value>>>& given) {
  std::vector<uint64_t> rows(end - begin);
  for (size_t r = begin; r < end; ++r) rows[r - begin] = r;
  const DataChunk& chunk = image.chunk;
  std::vector<std::shared_ptr<arrow::Array>> columns;
  for (size_t c = 0; c < chunk.num_columns(); ++c) {
    auto taken = take_rows(*chunk.column(c), rows);
    if (!taken.ok()) return make_unexpected(failure(taken.error()));
    columns.push_back(std::move(*taken));
  }
  const DataChunk run = DataChunk(std::move(columns), chunk.column_types(), rows.size())
                            .with_field_names(std::vector<std::string>(chunk.field_names()));
  std::vector<size_t> fields;
  for (const WrittenField& w : written) {
    if (fields.empty() || fields.back() != w.field) fields.push_back(w.field);
  }
  return with_cells(run, fields, [&](size_t f, uint64_t r) {
    std::optional<Value> value;
    for (const WrittenField& w : written) {
      if (w.field != f) continue;
      const std::optional<uint64_t> id =
          w.peer ? peer_id(chunk, *w.peer, rows[r]) : std::optional<uint64_t>(ids[rows[r]]);
      const auto at = id ? given.find(*id) : given.end();
      if (at != given.end() && at->second[w.item]) value = *at->second[w.item];
    }
    return value ? *value : run.get_value(f, r).value_or(Value());
  });
}

// Every item's value for every row of the before image. Rows are set in
// order: a row reads the values the rows before it gave the rows of the
// table it reads, its own (SET d.v = d.v + x adds every row's x) and those
// of the table's other variables (SET a.v = b.v reads b.v as an earlier
// row set it); the items of one row all read the values before that row.
Result<std::vector<std::vector<Value>>, ExecutionError> evaluate_items(
    const SetOp& op, const Image& image, const std::vector<uint64_t>& ids) {
  const std::vector<PeerFields> peers = peer_fields(op, image.columns, image.chunk);
  const std::vector<size_t> ends = runs_of_unwritten_reads(ids, image.chunk, peers);
  if (ends.size() == 1) return evaluate_rows(op, image, image.chunk);
  const std::vector<WrittenField> written = written_fields(op, image, peers);
  std::vector<std::vector<Value>> out(op.items.size(), std::vector<Value>(ids.size()));
  std::unordered_map<uint64_t, std::vector<std::optional<Value>>> given;
  size_t begin = 0;
  for (const size_t end : ends) {
    RUVO_ASSIGN_OR_RETURN(DataChunk rows, run_rows(image, written, ids, begin, end, given));
    RUVO_ASSIGN_OR_RETURN(auto values, evaluate_rows(op, image, rows));
    for (size_t r = begin; r < end; ++r) {
      std::vector<std::optional<Value>>& own = given[ids[r]];
      own.resize(op.items.size());
      for (size_t i = 0; i < op.items.size(); ++i) {
        out[i][r] = values[i][r - begin];
        own[i] = out[i][r];
      }
    }
    begin = end;
  }
  return out;
}

template <typename Table, typename Update>
Result<uint64_t, ExecutionError> write_items(const SetOp& op, Table& table, uint64_t rows,
                                             const std::vector<uint64_t>& ids,
                                             std::vector<std::vector<Value>>& values,
                                             Update update) {
  uint64_t count = 0;
  for (size_t i = 0; i < op.items.size(); ++i) {
    const size_t column = item_column(op.items[i], table.columns());
    for (size_t m = 0; m < ids.size(); ++m) {
      auto written = update(table, ids[m], column, values[i][m]);
      if (written.ok()) {
        ++count;
        continue;
      }
      // Rows and columns the table does not have are skipped; a refusal
      // of a row it has fails the statement.
      if (ids[m] >= rows || column >= table.columns().size()) continue;
      return make_unexpected(failure("SET of '" + table.columns()[column].name + "' in '" +
                                     op.target.table_name + "' failed: " + written.error()));
    }
  }
  return count;
}

Result<uint64_t, ExecutionError> write_phase(const SetOp& op, const std::vector<uint64_t>& ids,
                                             std::vector<std::vector<Value>>& values) {
  RowWrites writes(op.target);
  if (op.is_node) {
    auto table = op.target.storage->node_table_by_name_mut(op.target.table_name);
    if (!table) return make_unexpected(failure(missing_text(op)));
    return write_items(op, **table, (*table)->num_rows(), ids, values,
                       [&](storage::NodeTable& t, uint64_t id, size_t c, const Value& v) {
                         return writes.update_node(t, id, c, v);
                       });
  }
  auto table = op.target.storage->rel_table_by_name_mut(op.target.table_name);
  if (!table) return make_unexpected(failure(missing_text(op)));
  return write_items(op, **table, (*table)->num_edges(), ids, values,
                     [&](storage::RelTable& t, uint64_t id, size_t c, const Value& v) {
                       return writes.update_edge(t, id, c, v);
                     });
}

DataChunk count_chunk(int64_t count, uint64_t rows) {
  std::vector<Value> values(rows, Value::make_int64(count));
  auto array = values_to_array(values, PhysicalType::Int64, static_cast<int64_t>(rows));
  return DataChunk({array->array}, {PhysicalType::Int64}, rows);
}

// The phases before the after image: the number of successful updates.
Result<uint64_t, ExecutionError> set_rows(const SetOp& op, const CollectedIds& ids,
                                          const std::vector<DataChunk>& input) {
  RUVO_ASSIGN_OR_RETURN(Image before, row_image(op, ids, input));
  RUVO_ASSIGN_OR_RETURN(auto values, evaluate_items(op, before, ids.ids));
  return write_phase(op, ids.ids, values);
}

}  // namespace

Result<void, ExecutionError> apply_set(const SetOp& op, const std::vector<DataChunk>& input) {
  RUVO_ASSIGN_OR_RETURN(const CollectedIds ids, collect_ids(input, op.variable, op.bare_ids));
  if (ids.ids.empty()) return {};
  RUVO_TRY(set_rows(op, ids, input));
  return {};
}

ChunksResult execute_set(const SetOp& op, std::vector<DataChunk> input) {
  RUVO_ASSIGN_OR_RETURN(const CollectedIds ids, collect_ids(input, op.variable, op.bare_ids));
  std::vector<DataChunk> out;
  if (ids.ids.empty()) {
    if (op.emit_count) out.push_back(count_chunk(0, 1));
    return out;
  }
  RUVO_ASSIGN_OR_RETURN(const uint64_t count, set_rows(op, ids, input));
  RUVO_ASSIGN_OR_RETURN(Image after, after_image(op, ids));
  auto carried = rows_with_variable(input, ids.positions, op.variable, after.chunk, ids.ids);
  if (!carried.ok()) return make_unexpected(failure(carried.error()));
  RUVO_ASSIGN_OR_RETURN(auto rows, with_stored_peers(op, std::move(*carried)));
  if (!op.emit_count) {
    out.push_back(std::move(rows));
    return out;
  }
  DataChunk counts = count_chunk(static_cast<int64_t>(count), ids.ids.size());
  for (size_t c = 0; c < rows.num_columns(); ++c) {
    counts = with_column(std::move(counts), rows.column(c), rows.column_types()[c],
                         rows.field_names()[c]);
  }
  out.push_back(std::move(counts));
  return out;
}

Result<void, ExecutionError> apply_set_to_edges(const std::string& edge_var,
                                                const std::vector<SetOp>& sets,
                                                std::span<const uint64_t> ids) {
  if (sets.empty()) return {};
  const DataChunk chunk = id_chunk(ids, edge_var + "._id");
  for (const SetOp& set : sets) {
    std::vector<DataChunk> input;
    input.push_back(chunk.clone());
    RUVO_TRY(apply_set(set, input));
  }
  return {};
}

}  // namespace ruvo::processor
