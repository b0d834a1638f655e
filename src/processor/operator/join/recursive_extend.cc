#include "processor/operator/join/recursive_extend.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "common/arrow_vector.h"
#include "planner/expression_reads.h"
#include "planner/node_paths.h"
#include "processor/execution_error.h"
#include "processor/expression/typed_array.h"
#include "processor/operator/join/recursive_extend_search.h"
#include "processor/operator/scan/column_read.h"

namespace ruvo::processor {
namespace {

using planner::ExtendDirection;
using planner::LogicalRecursiveExtend;
using storage::RelTable;

// An output chunk is closed after this many rows, or once its paths hold
// this many relationships (list offsets are 32-bit).
constexpr uint64_t kChunkRows = uint64_t{1} << 20;
constexpr uint64_t kChunkPathItems = uint64_t{1} << 30;

ExecutionError error(std::string message) { return ExecutionError::other(std::move(message)); }

// Read access to the relationship tables of a traversal, in plan order
// (ids without a table left out). One table is read through its own guard;
// several through one read of every shard, so that no two guards of the map
// are held at once.
class RelTablesRead {
 public:
  RelTablesRead(const storage::StorageManager& storage, const std::vector<uint64_t>& ids) {
    if (ids.empty()) return;
    if (std::all_of(ids.begin(), ids.end(), [&](uint64_t id) { return id == ids[0]; })) {
      one_ = storage.rel_tables().get(ids[0]);
      if (one_) tables_.assign(ids.size(), &**one_);
      return;
    }
    all_ = storage.rel_tables().collect_refs();
    for (uint64_t id : ids) {
      for (const auto& entry : *all_) {
        if (*entry.key == id) tables_.push_back(entry.value);
      }
    }
  }

  const std::vector<const RelTable*>& tables() const { return tables_; }

 private:
  std::optional<storage::RelTableMap::ReadGuard> one_;
  std::optional<storage::RelTableMap::ReadAll> all_;
  std::vector<const RelTable*> tables_;
};

// A node table a walk may end in, with its columns.
struct EndTable {
  uint64_t id = 0;
  std::string name{};
  std::vector<storage::TableColumn> columns{};
};

// What the output chunks carry besides the input's columns.
struct OutputShape {
  std::string source{};
  std::string target{};
  // The node table every path ends in, when there is one and the target is
  // named, and its columns.
  std::optional<uint64_t> end_table{};
  std::vector<storage::TableColumn> end_columns{};
  // The positions in the table of the end columns read after the traversal.
  std::vector<size_t> end_kept{};
  // For a walk whose end nodes lie in several tables (none fixed by the
  // pattern): those tables, each row's end node read from its own, with
  // the end columns of them all (by name) and "{target}._label".
  std::vector<EndTable> mixed_ends{};
  std::vector<std::string> mixed_columns{};
  bool label_column = false;
  std::optional<std::string> edges{};
  // The node and relationship path columns, when produced.
  std::optional<std::string> nodes{};
  std::optional<std::string> rels{};
  std::optional<std::string> cost{};
  // What the operators after the traversal read; none: every column.
  const planner::ColumnReads* reads = nullptr;
  // Whether the column named after the target and "{target}._length" are
  // produced.
  bool target_column = true;
  bool lengths = true;
  // What the statement does not see of other transactions' writes.
  const UnseenRows* unseen = nullptr;
};

// The rows found for one output chunk.
struct Found {
  size_t chunk = 0;
  std::vector<uint64_t> input_rows;
  std::vector<int64_t> sources;  // for a chunk without columns only
  std::vector<int64_t> targets;
  // The node table of each target, when they are told apart.
  std::vector<uint64_t> target_tables;
  std::vector<int64_t> lengths;
  std::vector<double> costs;
  std::vector<int32_t> edge_offsets{0};
  std::vector<int64_t> edges;
  // The node paths, and the node table of each of their nodes.
  std::vector<int32_t> node_offsets{0};
  std::vector<int64_t> nodes;
  std::vector<uint64_t> node_tables;
  // The relationship paths, and the relationship table of each of their
  // relationships.
  std::vector<int32_t> rel_offsets{0};
  std::vector<int64_t> rels;
  std::vector<uint64_t> rel_tables;

  bool full() const {
    return targets.size() >= kChunkRows || edges.size() >= kChunkPathItems ||
           nodes.size() >= kChunkPathItems || rels.size() >= kChunkPathItems;
  }
};

// How the node tables along a path are told: the direction walked and the
// table of the source, where the plan knows it.
struct PathTables {
  ExtendDirection direction = ExtendDirection::Fwd;
  uint64_t source_table = 0;

  // The table of the node a relationship of `t` leaves from `table` to.
  uint64_t next(const RelTable& t, uint64_t table) const {
    if (direction == ExtendDirection::Fwd) return t.dst_table_id();
    if (direction == ExtendDirection::Bwd) return t.src_table_id();
    return table == t.src_table_id() ? t.dst_table_id() : t.src_table_id();
  }
  // The source's table, given the relationship that leaves it.
  uint64_t first(const RelTable& t) const {
    if (direction == ExtendDirection::Fwd) return t.src_table_id();
    if (direction == ExtendDirection::Bwd) return t.dst_table_id();
    return source_table == t.dst_table_id() ? t.dst_table_id() : t.src_table_id();
  }
};

// The index of the first column named exactly `name`.
std::optional<size_t> column_named(const std::vector<storage::TableColumn>& columns,
                                   const std::string& name) {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) return i;
  }
  return std::nullopt;
}

// Whether the operators after the traversal read the column `name`: its
// exact name or, for "{v}.{p}", the whole of v.
bool column_read(const planner::ColumnReads* reads, const std::string& name) {
  if (reads == nullptr || reads->fields.contains(name) || reads->vars.contains(name)) return true;
  const size_t dot = name.find('.');
  return dot != std::string::npos && reads->vars.contains(name.substr(0, dot));
}

// The source column of a chunk with columns.
Result<size_t, ExecutionError> source_column(const DataChunk& chunk, const std::string& var) {
  const std::vector<std::string>& names = chunk.field_names();
  for (const std::string& wanted : {var + "._id", var}) {
    for (size_t i = 0; i < names.size() && i < chunk.num_columns(); ++i) {
      if (names[i] == wanted) return i;
    }
  }
  std::string available = "[";
  for (size_t i = 0; i < names.size(); ++i) available += (i ? ", \"" : "\"") + names[i] + "\"";
  return make_unexpected(
      error("Source node variable " + var +
            " not found in RecursiveExtend input. Available fields: " + available + "]"));
}

// A row's source node: a non-negative Int64 or a UInt64 cell.
std::optional<uint64_t> source_of(const DataChunk& chunk, size_t column, uint64_t row) {
  if (const std::optional<int64_t> v = chunk.get_i64(column, row)) {
    return *v >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(*v)) : std::nullopt;
  }
  const std::optional<Value> v = chunk.get_value(column, row);
  if (v && v->kind() == ValueKind::UInt64) return v->as_uint64();
  return std::nullopt;
}

// Every node with a relationship in the tables, ascending, each once; only
// those of `table`, when given.
std::vector<uint64_t> every_linked_node(const std::vector<const RelTable*>& tables,
                                        std::optional<uint64_t> table) {
  std::vector<uint64_t> out;
  for (const RelTable* t : tables) {
    const auto add = [&out](uint64_t node, storage::Adjacency::List) { out.push_back(node); };
    if (!table || t->src_table_id() == *table) t->forward().for_each(add);
    if (!table || t->dst_table_id() == *table) t->backward().for_each(add);
  }
  return sorted_distinct(std::move(out));
}

// Runs the searches of every input row, handing their rows to a sink one
// batch at a time: a batch is given away as soon as it is full, and its
// vectors are then filled again for the next (only one batch of found rows
// is held at once).
class Traversal {
 public:
  using Sink = std::function<Result<void, ExecutionError>(const Found&)>;

  Traversal(const std::vector<const RelTable*>& tables, PathSearchSettings settings,
            uint64_t node_bound, bool paths, std::optional<PathTables> node_paths, bool rel_paths,
            bool lengths, bool costs, Sink sink)
      : search_(tables, std::move(settings), node_bound),
        tables_(tables),
        paths_(paths),
        node_paths_(node_paths),
        rel_paths_(rel_paths),
        lengths_(lengths),
        costs_(costs),
        sink_(std::move(sink)) {}

  Result<void, ExecutionError> run(const std::vector<DataChunk>& input,
                                   const std::string& source_var) {
    std::optional<std::vector<uint64_t>> all_nodes;
    for (size_t c = 0; c < input.size(); ++c) {
      const DataChunk& chunk = input[c];
      RUVO_TRY(open(c));
      if (chunk.num_columns() == 0) {
        if (!all_nodes) all_nodes = every_linked_node(tables_, search_.source_table());
        for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
          for (uint64_t node : *all_nodes) RUVO_TRY(extend_row(c, row, node, true));
        }
        continue;
      }
      RUVO_ASSIGN_OR_RETURN(const size_t column, source_column(chunk, source_var));
      for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
        if (const std::optional<uint64_t> source = source_of(chunk, column, row)) {
          RUVO_TRY(extend_row(c, row, *source, false));
        }
      }
    }
    return flush();
  }

 private:
  // Gives the batch being filled away, if it holds rows.
  Result<void, ExecutionError> flush() {
    if (batch_.targets.empty()) return {};
    RUVO_TRY(sink_(batch_));
    batch_.input_rows.clear();
    batch_.sources.clear();
    batch_.targets.clear();
    batch_.target_tables.clear();
    batch_.lengths.clear();
    batch_.costs.clear();
    batch_.edge_offsets.assign(1, 0);
    batch_.edges.clear();
    batch_.node_offsets.assign(1, 0);
    batch_.nodes.clear();
    batch_.node_tables.clear();
    batch_.rel_offsets.assign(1, 0);
    batch_.rels.clear();
    batch_.rel_tables.clear();
    return {};
  }

  Result<void, ExecutionError> open(size_t chunk) {
    RUVO_TRY(flush());
    batch_.chunk = chunk;
    return {};
  }

  Result<void, ExecutionError> extend_row(size_t chunk, uint64_t row, uint64_t source,
                                          bool with_source) {
    // Consecutive rows of one source (a source paired with many rows) share
    // one search.
    if (!last_source_ || *last_source_ != source) {
      search_.run(source);
      last_source_ = source;
    }
    for (uint64_t index : search_.rows()) {
      if (batch_.full()) RUVO_TRY(open(chunk));
      Found& f = batch_;
      const PathEntry& e = search_.entry(index);
      f.input_rows.push_back(row);
      if (with_source) f.sources.push_back(static_cast<int64_t>(source));
      f.targets.push_back(static_cast<int64_t>(search_.offset_of(e.node)));
      if (const std::optional<uint64_t> table = search_.table_of(e.node)) {
        f.target_tables.push_back(*table);
      }
      if (lengths_) f.lengths.push_back(static_cast<int64_t>(e.hops));
      if (costs_) f.costs.push_back(e.cost);
      if (paths_) {
        search_.append_path_edges(index, f.edges);
        f.edge_offsets.push_back(static_cast<int32_t>(f.edges.size()));
      }
      if (node_paths_) add_node_path(index);
      if (rel_paths_) add_rel_path(index);
    }
    return {};
  }

  // The relationships of an entry's path, each with its table.
  void add_rel_path(uint64_t index) {
    Found& f = batch_;
    steps_.clear();
    search_.append_path_edges(index, f.rels, &steps_);
    for (const uint32_t step : steps_) f.rel_tables.push_back(tables_[step]->table_id());
    f.rel_offsets.push_back(static_cast<int32_t>(f.rels.size()));
  }

  // The nodes of an entry's path, each with its table.
  void add_node_path(uint64_t index) {
    Found& f = batch_;
    steps_.clear();
    search_.append_path_nodes(index, f.nodes, steps_);
    uint64_t table =
        steps_.empty() ? node_paths_->source_table : node_paths_->first(*tables_[steps_.front()]);
    f.node_tables.push_back(table);
    for (const uint32_t step : steps_) {
      table = node_paths_->next(*tables_[step], table);
      f.node_tables.push_back(table);
    }
    f.node_offsets.push_back(static_cast<int32_t>(f.nodes.size()));
  }

  PathSearch search_;
  const std::vector<const RelTable*>& tables_;
  bool paths_;
  std::optional<PathTables> node_paths_;
  bool rel_paths_;
  std::vector<uint32_t> steps_;
  bool lengths_;
  bool costs_;
  Sink sink_;
  std::optional<uint64_t> last_source_;
  Found batch_;
};

template <typename Builder, typename T>
Result<std::shared_ptr<arrow::Array>, ExecutionError> array_of(const std::vector<T>& values) {
  Builder builder;
  arrow::Status status = builder.AppendValues(values);
  std::shared_ptr<arrow::Array> out;
  if (status.ok()) status = builder.Finish(&out);
  if (!status.ok()) {
    return make_unexpected(error("Cannot build a traversal column: " + status.ToString()));
  }
  return out;
}

Result<std::shared_ptr<arrow::Array>, ExecutionError> int64_lists(
    const std::vector<int32_t>& list_offsets, const std::vector<int64_t>& list_items) {
  RUVO_ASSIGN_OR_RETURN(auto offsets, (array_of<arrow::Int32Builder>(list_offsets)));
  RUVO_ASSIGN_OR_RETURN(auto items, (array_of<arrow::Int64Builder>(list_items)));
  auto lists =
      arrow::ListArray::FromArrays(arrow_vector::list_of(arrow::int64()), *offsets, *items);
  if (!lists.ok()) {
    return make_unexpected(error("Cannot build a traversal column: " + lists.status().ToString()));
  }
  return std::shared_ptr<arrow::Array>(*lists);
}

struct Columns {
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<PhysicalType> types;
  std::vector<std::string> names;

  void add(std::shared_ptr<arrow::Array> array, PhysicalType type, std::string name) {
    arrays.push_back(std::move(array));
    types.push_back(type);
    names.push_back(std::move(name));
  }
};

// The property columns of the end nodes, read under the node table's guard
// (a table gone meanwhile gives Nulls).
Result<void, ExecutionError> add_end_properties(const storage::StorageManager& storage,
                                                const OutputShape& shape,
                                                std::span<const int64_t> targets, Columns& out) {
  if (shape.end_kept.empty()) return {};
  std::optional<storage::NodeTableMap::ReadGuard> table =
      storage.node_tables().get(*shape.end_table);
  std::vector<Value> values(targets.size());
  const UnseenRows::RowImages images =
      table ? node_images(shape.unseen, **table) : UnseenRows::RowImages{};
  for (const size_t c : shape.end_kept) {
    const storage::TableColumn& column = shape.end_columns[c];
    const bool readable = table && c < (*table)->columns().size();
    for (size_t r = 0; r < targets.size(); ++r) {
      const auto row = static_cast<uint64_t>(targets[r]);
      const storage::StoredValue v =
          readable ? node_value_as_read(**table, row, c, &images) : storage::StoredValue();
      if (v == nullptr && readable && row < (*table)->num_rows()) {
        return make_unexpected(error("Rows of table '" + (*table)->name() +
                                     "' are held in spill files and cannot be read"));
      }
      values[r] = v ? *v : Value();
    }
    const PhysicalType type = scan_physical_type(column.logical_type);
    RUVO_ASSIGN_OR_RETURN(TypedArray array,
                          values_to_array(values, type, static_cast<int64_t>(values.size())));
    out.add(std::move(array.array), type, shape.target + "." + column.name);
  }
  return {};
}

// The property columns of end nodes that lie in several tables: each row's
// value read from its own node's table, under that table's guard (Null
// where the table has no such column, or is gone meanwhile).
Result<void, ExecutionError> add_mixed_end_properties(const storage::StorageManager& storage,
                                                      const OutputShape& shape,
                                                      std::span<const int64_t> targets,
                                                      std::span<const uint64_t> tables,
                                                      Columns& out) {
  if (shape.mixed_columns.empty()) return {};
  std::vector<std::vector<Value>> values(shape.mixed_columns.size(),
                                         std::vector<Value>(targets.size()));
  std::vector<std::optional<LogicalType>> types(shape.mixed_columns.size());
  for (const EndTable& end : shape.mixed_ends) {
    std::optional<storage::NodeTableMap::ReadGuard> table = storage.node_tables().get(end.id);
    if (!table) continue;
    const UnseenRows::RowImages images = node_images(shape.unseen, **table);
    for (size_t k = 0; k < shape.mixed_columns.size(); ++k) {
      const std::optional<size_t> c = column_named(end.columns, shape.mixed_columns[k]);
      if (!c || *c >= (*table)->columns().size()) continue;
      if (!types[k]) types[k] = end.columns[*c].logical_type;
      for (size_t r = 0; r < targets.size() && r < tables.size(); ++r) {
        if (tables[r] != end.id) continue;
        const auto row = static_cast<uint64_t>(targets[r]);
        const storage::StoredValue v = node_value_as_read(**table, row, *c, &images);
        if (v == nullptr && row < (*table)->num_rows()) {
          return make_unexpected(error("Rows of table '" + (*table)->name() +
                                       "' are held in spill files and cannot be read"));
        }
        if (v) values[k][r] = *v;
      }
    }
  }
  for (size_t k = 0; k < shape.mixed_columns.size(); ++k) {
    const PhysicalType type = types[k] ? scan_physical_type(*types[k]) : PhysicalType::Int64;
    RUVO_ASSIGN_OR_RETURN(TypedArray array,
                          values_to_array(values[k], type, static_cast<int64_t>(targets.size())));
    out.add(std::move(array.array), type, shape.target + "." + shape.mixed_columns[k]);
  }
  return {};
}

// The chunk of a batch, without the end nodes' properties (which
// `with_end_properties` adds once the relationship tables are let go).
Result<DataChunk, ExecutionError> assemble(const OutputShape& shape, const DataChunk& input,
                                           const Found& f) {
  Columns out;
  const std::vector<std::string>& names = input.field_names();
  for (size_t c = 0; c < input.num_columns(); ++c) {
    if (c < names.size() && !column_read(shape.reads, names[c])) continue;
    const std::shared_ptr<arrow::Array>& column = input.column(c);
    if (!column)
      return make_unexpected(
          error("Traversal input column " + std::to_string(c) + " has no values"));
    auto taken = take_rows(*column, f.input_rows);
    if (!taken) return make_unexpected(error("Cannot take traversal input rows: " + taken.error()));
    out.add(std::move(*taken),
            c < input.column_types().size() ? input.column_types()[c] : PhysicalType::Any,
            c < names.size() ? names[c] : "field_" + std::to_string(c));
  }
  if (input.num_columns() == 0) {
    RUVO_ASSIGN_OR_RETURN(auto sources, (array_of<arrow::Int64Builder>(f.sources)));
    out.add(std::move(sources), PhysicalType::Int64, shape.source + "._id");
  }
  RUVO_ASSIGN_OR_RETURN(auto targets, (array_of<arrow::Int64Builder>(f.targets)));
  if (!shape.target.empty() && shape.target_column) {
    out.add(targets, PhysicalType::Int64, shape.target);
  }
  out.add(targets, PhysicalType::Int64, shape.target + "._id");
  if (shape.label_column) {
    std::vector<Value> labels(f.targets.size());
    for (size_t r = 0; r < labels.size() && r < f.target_tables.size(); ++r) {
      const auto end = std::ranges::find(shape.mixed_ends, f.target_tables[r], &EndTable::id);
      if (end != shape.mixed_ends.end()) labels[r] = Value::make_string(end->name);
    }
    RUVO_ASSIGN_OR_RETURN(TypedArray array, values_to_array(labels, PhysicalType::String,
                                                            static_cast<int64_t>(labels.size())));
    out.add(std::move(array.array), PhysicalType::String, shape.target + "._label");
  }
  if (shape.lengths) {
    RUVO_ASSIGN_OR_RETURN(auto lengths, (array_of<arrow::Int64Builder>(f.lengths)));
    out.add(std::move(lengths), PhysicalType::Int64, shape.target + "._length");
  }
  if (shape.edges) {
    RUVO_ASSIGN_OR_RETURN(auto edges, int64_lists(f.edge_offsets, f.edges));
    out.add(std::move(edges), PhysicalType::List, *shape.edges);
  }
  if (shape.nodes) {
    // The node offsets, made node values by `with_node_values`.
    RUVO_ASSIGN_OR_RETURN(auto nodes, int64_lists(f.node_offsets, f.nodes));
    out.add(std::move(nodes), PhysicalType::List, *shape.nodes);
  }
  if (shape.rels) {
    // The relationship numbers, made relationship values by `with_rel_values`.
    RUVO_ASSIGN_OR_RETURN(auto rels, int64_lists(f.rel_offsets, f.rels));
    out.add(std::move(rels), PhysicalType::List, *shape.rels);
  }
  if (shape.cost) {
    RUVO_ASSIGN_OR_RETURN(auto costs, (array_of<arrow::DoubleBuilder>(f.costs)));
    out.add(std::move(costs), PhysicalType::Double, *shape.cost);
  }
  return DataChunk(std::move(out.arrays), std::move(out.types), f.targets.size())
      .with_field_names(std::move(out.names));
}

// The chunk with the end nodes' property columns after its end id column.
Result<DataChunk, ExecutionError> with_end_properties(const storage::StorageManager& storage,
                                                      const OutputShape& shape, DataChunk chunk,
                                                      const std::vector<uint64_t>& end_tables) {
  if (shape.end_kept.empty() && shape.mixed_columns.empty()) return chunk;
  const std::vector<std::string>& names = chunk.field_names();
  const auto at = std::find(names.begin(), names.end(), shape.target + "._id");
  if (at == names.end()) return make_unexpected(error("Traversal output has no end id column"));
  const auto end_id = static_cast<size_t>(at - names.begin());
  const auto& ids = static_cast<const arrow::Int64Array&>(*chunk.column(end_id));
  Columns added;
  const std::span<const int64_t> targets(ids.raw_values(), static_cast<size_t>(ids.length()));
  RUVO_TRY(add_end_properties(storage, shape, targets, added));
  RUVO_TRY(add_mixed_end_properties(storage, shape, targets, end_tables, added));
  Columns out;
  for (size_t c = 0; c < chunk.num_columns(); ++c) {
    out.add(chunk.column(c), chunk.column_types()[c], names[c]);
    if (c != end_id) continue;
    for (size_t a = 0; a < added.arrays.size(); ++a) {
      out.add(std::move(added.arrays[a]), added.types[a], std::move(added.names[a]));
    }
  }
  const uint64_t rows = chunk.num_rows();
  return DataChunk(std::move(out.arrays), std::move(out.types), rows)
      .with_field_names(std::move(out.names));
}

// The chunk with its walk column `name` of numbers made lists of values:
// `fill(id, numbers, items)` sets the item of each number whose table
// (`tables`, in column order) is `id`, one table at a time.
template <typename Fill>
Result<DataChunk, ExecutionError> with_path_values(DataChunk chunk, const std::string& name,
                                                   const std::vector<uint64_t>& tables, Fill fill) {
  const std::vector<std::string>& names = chunk.field_names();
  const auto at = std::find(names.begin(), names.end(), name);
  if (at == names.end()) return make_unexpected(error("Traversal output has no column " + name));
  const auto column = static_cast<size_t>(at - names.begin());
  const auto& lists = static_cast<const arrow::ListArray&>(*chunk.column(column));
  const auto& numbers = static_cast<const arrow::Int64Array&>(*lists.values());
  std::vector<Value> items(static_cast<size_t>(numbers.length()));
  for (const uint64_t id : sorted_distinct(tables)) RUVO_TRY(fill(id, numbers, items));
  std::vector<Value> paths;
  paths.reserve(static_cast<size_t>(lists.length()));
  for (int64_t r = 0; r < lists.length(); ++r) {
    const auto first = items.begin() + lists.value_offset(r);
    paths.push_back(Value::make_list(std::vector<Value>(first, first + lists.value_length(r))));
  }
  const uint64_t rows = chunk.num_rows();
  RUVO_ASSIGN_OR_RETURN(TypedArray array, values_to_array(paths, PhysicalType::List,
                                                          static_cast<int64_t>(paths.size())));
  std::vector<std::shared_ptr<arrow::Array>> columns = chunk.columns();
  columns[column] = std::move(array.array);
  std::vector<PhysicalType> types = chunk.column_types();
  types[column] = PhysicalType::List;
  std::vector<std::string> kept_names = names;
  return DataChunk(std::move(columns), std::move(types), rows)
      .with_field_names(std::move(kept_names));
}

// The chunk with its node path column made lists of node values: each node
// the struct of its table's properties, then "_id", as a node variable is
// read as one value (a node of a table gone meanwhile holds only its "_id").
// `node_tables` gives the table of each node, in column order. Each table is
// read under its own guard, one at a time.
Result<DataChunk, ExecutionError> with_node_values(const storage::StorageManager& storage,
                                                   const OutputShape& shape, DataChunk chunk,
                                                   const std::vector<uint64_t>& node_tables) {
  if (!shape.nodes) return chunk;
  return with_path_values(
      std::move(chunk), *shape.nodes, node_tables,
      [&](uint64_t id, const arrow::Int64Array& offsets,
          std::vector<Value>& nodes) -> Result<void, ExecutionError> {
        std::optional<storage::NodeTableMap::ReadGuard> table = storage.node_tables().get(id);
        const UnseenRows::RowImages images =
            table ? node_images(shape.unseen, **table) : UnseenRows::RowImages{};
        for (size_t k = 0; k < nodes.size() && k < node_tables.size(); ++k) {
          if (node_tables[k] != id) continue;
          const auto row = static_cast<uint64_t>(offsets.Value(static_cast<int64_t>(k)));
          std::vector<StructField> fields;
          if (table) {
            const std::vector<storage::TableColumn>& columns = (*table)->columns();
            fields.reserve(columns.size() + 1);
            for (size_t c = 0; c < columns.size(); ++c) {
              const storage::StoredValue v = node_value_as_read(**table, row, c, &images);
              if (v == nullptr && row < (*table)->num_rows()) {
                return make_unexpected(error("Rows of table '" + (*table)->name() +
                                             "' are held in spill files and cannot be read"));
              }
              fields.push_back({columns[c].name, v ? *v : Value()});
            }
          }
          fields.push_back({"_id", Value::make_int64(static_cast<int64_t>(row))});
          nodes[k] = Value::make_struct(std::move(fields));
        }
        return {};
      });
}

// The chunk with its relationship path column made lists of relationship
// values: each the struct of its table's properties, then "_id", as a
// relationship variable is read as one value (as another running
// transaction's change left it unseen, from its before-image; one of a
// table gone meanwhile holds only its "_id"). `rel_tables` gives the table
// of each relationship, in column order; each is read under its own guard,
// one at a time.
Result<DataChunk, ExecutionError> with_rel_values(const storage::StorageManager& storage,
                                                  const OutputShape& shape, DataChunk chunk,
                                                  const std::vector<uint64_t>& rel_tables) {
  if (!shape.rels) return chunk;
  return with_path_values(
      std::move(chunk), *shape.rels, rel_tables,
      [&](uint64_t id, const arrow::Int64Array& edges,
          std::vector<Value>& rels) -> Result<void, ExecutionError> {
        std::optional<storage::RelTableMap::ReadGuard> table = storage.rel_tables().get(id);
        const UnseenRows::RowImages images =
            table ? edge_images(shape.unseen, **table) : UnseenRows::RowImages{};
        for (size_t k = 0; k < rels.size() && k < rel_tables.size(); ++k) {
          if (rel_tables[k] != id) continue;
          const auto edge = static_cast<uint64_t>(edges.Value(static_cast<int64_t>(k)));
          std::vector<StructField> fields;
          if (table) {
            const std::vector<storage::TableColumn>& columns = (*table)->columns();
            const std::vector<storage::PropertyColumn>& values = (*table)->properties();
            fields.reserve(columns.size() + 1);
            for (size_t c = 0; c < columns.size(); ++c) {
              Value v;
              if (const Value* image = edge_image_value(images, edge, c)) {
                v = *image;
              } else if (c < values.size() && edge < values[c].size()) {
                v = values[c][edge];
              }
              fields.push_back({columns[c].name, std::move(v)});
            }
          }
          fields.push_back({"_id", Value::make_int64(static_cast<int64_t>(edge))});
          rels[k] = Value::make_struct(std::move(fields));
        }
        return {};
      });
}

// The offsets of the end table's nodes whose key is one of the end keys,
// when the keys can be looked up as a filter compares them (see the header).
std::optional<std::vector<uint64_t>> end_nodes(const storage::StorageManager& storage,
                                               const OutputShape& shape, const EndKeys& keys) {
  if (!shape.end_table) return std::nullopt;
  auto table = storage.node_tables().get(*shape.end_table);
  if (!table) return std::nullopt;
  const storage::NodeTable& t = **table;
  if (t.primary_key_index() >= t.columns().size() || t.art_index() == nullptr ||
      !node_images(shape.unseen, t).empty()) {
    return std::nullopt;
  }
  const storage::TableColumn& key = t.columns()[t.primary_key_index()];
  if (key.name != keys.property) return std::nullopt;
  const std::optional<std::vector<Value>> values =
      planner::fitting_keys(keys.values, key.logical_type);
  if (!values) return std::nullopt;
  std::vector<uint64_t> out;
  for (const Value& v : *values) {
    const std::optional<Value> point = v;
    for (uint64_t row : t.art_range_scan(point, true, point, true, 1)) out.push_back(row);
  }
  return sorted_distinct(std::move(out));
}

}  // namespace

ChunksResult execute_recursive_extend(const LogicalRecursiveExtend& op,
                                      const std::shared_ptr<storage::StorageManager>& storage,
                                      std::vector<DataChunk> input, const UnseenRows* unseen,
                                      const EndKeys* end_keys) {
  if (!storage) return make_unexpected(error("No table catalog available for RecursiveExtend"));
  if (input.empty()) return std::vector<DataChunk>{};

  OutputShape shape{
      .source = op.source_var, .target = op.target_var, .edges = op.edge_var, .unseen = unseen};
  if (op.weight_property) shape.cost = op.cost_output_name.value_or(op.target_var + "._cost");
  if (op.consumer_reads) {
    // Only the columns the operators after the traversal read (the end
    // node's id always).
    const planner::ColumnReads& reads = *op.consumer_reads;
    shape.reads = &reads;
    shape.target_column = column_read(shape.reads, op.target_var);
    shape.lengths = reads.fields.contains(op.target_var + "._length");
    const std::string node_path = op.edge_var ? planner::node_path_column(*op.edge_var) : "";
    const std::string rel_path = op.edge_var ? planner::rel_path_column(*op.edge_var) : "";
    if (op.edge_var && !reads.vars.contains(*op.edge_var) &&
        std::none_of(reads.fields.begin(), reads.fields.end(), [&](const std::string& field) {
          return field == *op.edge_var ||
                 (field.starts_with(*op.edge_var + ".") && field != node_path && field != rel_path);
        })) {
      shape.edges.reset();
    }
    if (op.edge_var && reads.fields.contains(node_path)) shape.nodes = node_path;
    if (op.edge_var && reads.fields.contains(rel_path)) shape.rels = rel_path;
  } else if (op.edge_var) {
    shape.nodes = planner::node_path_column(*op.edge_var);
    shape.rels = planner::rel_path_column(*op.edge_var);
  }

  // The node tables around the relationship tables: those the paths may
  // end in (the one the pattern fixes, else by direction, and the sources'
  // own when a path may have no hops) and every endpoint table, whose row
  // counts bound the node offsets. Each is read under its own guard, none
  // while the relationship tables are held.
  std::vector<uint64_t> ends;
  std::vector<uint64_t> endpoints;
  {
    RelTablesRead read(*storage, op.rel_table_ids);
    for (const RelTable* t : read.tables()) {
      if (op.direction != ExtendDirection::Bwd) ends.push_back(t->dst_table_id());
      if (op.direction != ExtendDirection::Fwd) ends.push_back(t->src_table_id());
      endpoints.push_back(t->src_table_id());
      endpoints.push_back(t->dst_table_id());
    }
  }
  const bool source_known = storage->node_tables().get(op.source_table_id).has_value();
  if (source_known) {
    if (op.lower_bound == 0) ends.push_back(op.source_table_id);
    endpoints.push_back(op.source_table_id);
  }
  if (op.target_table_id) {
    ends.assign(1, *op.target_table_id);
    endpoints.push_back(*op.target_table_id);
  }
  ends = sorted_distinct(std::move(ends));
  uint64_t node_bound = 0;
  for (uint64_t id : sorted_distinct(std::move(endpoints))) {
    if (auto table = storage->node_tables().get(id)) {
      node_bound = std::max(node_bound, (*table)->num_rows());
      if (op.target_var.empty()) continue;
      if (ends.size() == 1 && ends.front() == id) {
        shape.end_table = id;
        shape.end_columns = (*table)->columns();
        for (size_t c = 0; c < shape.end_columns.size(); ++c) {
          if (column_read(shape.reads, op.target_var + "." + shape.end_columns[c].name)) {
            shape.end_kept.push_back(c);
          }
        }
      } else if (source_known && ends.size() > 1 && std::ranges::binary_search(ends, id)) {
        shape.mixed_ends.push_back(EndTable{id, (*table)->name(), (*table)->columns()});
      }
    }
  }
  if (!shape.mixed_ends.empty()) {
    // Read with the node as a whole, and with its identity (what hands the
    // node on, or counts it, reads the variable's own name).
    shape.label_column = column_read(shape.reads, op.target_var + "._label") ||
                         shape.reads->fields.contains(op.target_var);
    // The end columns of every table, by name: a name the tables give
    // different types has no one type to be read as.
    std::map<std::string, LogicalType> types;
    for (const EndTable& end : shape.mixed_ends) {
      for (const storage::TableColumn& column : end.columns) {
        const auto [at, added] = types.emplace(column.name, column.logical_type);
        if (!added && at->second != column.logical_type) {
          return make_unexpected(error("Node '" + op.target_var +
                                       "' may lie in tables whose column '" + column.name +
                                       "' has different types; name its table"));
        }
        if (added && column_read(shape.reads, op.target_var + "." + column.name)) {
          shape.mixed_columns.push_back(column.name);
        }
      }
    }
  }

  std::vector<DataChunk> out;
  std::vector<std::vector<uint64_t>> out_node_tables;
  std::vector<std::vector<uint64_t>> out_rel_tables;
  std::vector<std::vector<uint64_t>> out_end_tables;
  {
    RelTablesRead read(*storage, op.rel_table_ids);
    // Set field by field: gcc 12 takes the optional members of a designated
    // initializer for uninitialized.
    PathSearchSettings settings;
    settings.lower = op.lower_bound;
    settings.upper = op.upper_bound;
    settings.direction = op.direction;
    settings.semantic = op.semantic;
    settings.to_source =
        op.to_source || (op.end_at_source && shape.end_table == op.source_table_id);
    settings.unseen = unseen;
    if (source_known) settings.source_table = op.source_table_id;
    settings.end_table = op.target_table_id;
    if (end_keys != nullptr) settings.targets = end_nodes(*storage, shape, *end_keys);
    if (op.weight_property) {
      settings.weight_columns.emplace();
      for (const RelTable* t : read.tables()) {
        settings.weight_columns->push_back(column_named(t->columns(), *op.weight_property));
      }
    }
    // Each batch becomes its output chunk as soon as it is found.
    std::optional<PathTables> node_paths;
    if (shape.nodes) node_paths = PathTables{op.direction, op.source_table_id};
    Traversal traversal(read.tables(), std::move(settings), node_bound, shape.edges.has_value(),
                        node_paths, shape.rels.has_value(), shape.lengths, shape.cost.has_value(),
                        [&](const Found& f) -> Result<void, ExecutionError> {
                          RUVO_ASSIGN_OR_RETURN(DataChunk chunk,
                                                assemble(shape, input[f.chunk], f));
                          out.push_back(std::move(chunk));
                          out_node_tables.push_back(f.node_tables);
                          out_rel_tables.push_back(f.rel_tables);
                          out_end_tables.push_back(f.target_tables);
                          return {};
                        });
    RUVO_TRY(traversal.run(input, op.source_var));
  }
  if (out.empty()) {
    // No row: the columns, after the first chunk's, without rows.
    RUVO_ASSIGN_OR_RETURN(DataChunk chunk, assemble(shape, input.front(), Found{}));
    out.push_back(std::move(chunk));
    out_node_tables.emplace_back();
    out_rel_tables.emplace_back();
    out_end_tables.emplace_back();
  }
  for (size_t c = 0; c < out.size(); ++c) {
    RUVO_ASSIGN_OR_RETURN(
        out[c], with_end_properties(*storage, shape, std::move(out[c]), out_end_tables[c]));
    RUVO_ASSIGN_OR_RETURN(out[c],
                          with_node_values(*storage, shape, std::move(out[c]), out_node_tables[c]));
    RUVO_ASSIGN_OR_RETURN(out[c],
                          with_rel_values(*storage, shape, std::move(out[c]), out_rel_tables[c]));
  }
  return out;
}

}  // namespace ruvo::processor
