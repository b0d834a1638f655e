#include "processor/operator/join/extend.h"

#include <arrow/util/bit_util.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/debug_string.h"
#include "processor/chunk_helpers.h"
#include "processor/execution_error.h"
#include "processor/operator/join/cross_product.h"
#include "processor/operator/scan/column_read.h"
#include "storage/table/storage_manager.h"

namespace ruvo::processor {

namespace {

using storage::AdjacentEdge;
using storage::TableColumn;

constexpr uint64_t kDefaultMaxExtendRows = 5000000;

ExecutionError fail(const std::string& message) { return ExecutionError::other(message); }

std::string dotted(std::string_view prefix, std::string_view name) {
  std::string out(prefix);
  out += '.';
  out += name;
  return out;
}

// A property column an Extend emits: its position in the table, output
// name and type.
struct PropertyColumn {
  size_t index;
  std::string name;
  PhysicalType type;
};

std::vector<PropertyColumn> emitted_properties(const std::vector<TableColumn>& defs,
                                               std::string_view prefix,
                                               const std::optional<ExpressionReferences>& refs) {
  std::vector<PropertyColumn> out;
  for (size_t j = 0; j < defs.size(); ++j) {
    std::string name = dotted(prefix, defs[j].name);
    if (refs && !needs_field(*refs, name)) continue;
    out.push_back({j, std::move(name), scan_physical_type(defs[j].logical_type)});
  }
  return out;
}

// The matches of one chunk, in input-row order then list order.
struct Matches {
  std::vector<uint64_t> rows;
  std::vector<int64_t> neighbours;
  std::vector<uint64_t> edges;  // filled only when relationship columns are emitted
};

class ExtendRun {
 public:
  ExtendRun(const planner::LogicalExtend& op, storage::StorageManager& storage,
            std::optional<ExpressionReferences> refs)
      : op_(op), storage_(storage), refs_(std::move(refs)), dst_table_(op.dst_table_name) {}

  ChunksResult run(OperatorContext& context, std::vector<DataChunk> input) {
    if (std::ranges::all_of(input, [](const DataChunk& c) { return c.num_rows() == 0; })) {
      return input;
    }
    if (op_.fts_query) RUVO_TRY(run_fts_restriction(context));
    std::optional<uint64_t> far_table_id;
    {
      auto rel = storage_.rel_table_by_name(op_.rel_table_name);
      if (!rel) return make_unexpected(rel_missing());
      rel_columns_ = emitted_properties(
          (*rel)->columns(), op_.rel_var.empty() ? op_.rel_table_name : op_.rel_var, refs_);
      // A pattern whose far node has no label reaches the table at the
      // relationship's far end.
      if (dst_table_.empty()) {
        far_table_id =
            op_.direction == parser::Direction::RightToLeft ? (*rel)->src_table_id() : (*rel)->dst_table_id();
      }
    }
    if (far_table_id) {
      if (auto far = storage_.node_tables().get(*far_table_id)) dst_table_ = (*far)->name();
    }
    {
      auto node = storage_.node_table_by_name(dst_table_);
      if (!node) return make_unexpected(node_missing());
      dst_rows_ = (*node)->columns().empty() ? 0 : (*node)->num_rows();
      dst_columns_ = emitted_properties((*node)->columns(), op_.dst_node_var, refs_);
    }
    std::vector<DataChunk> out;
    out.reserve(input.size());
    for (DataChunk& chunk : input) {
      RUVO_ASSIGN_OR_RETURN(DataChunk extended, extend_chunk(chunk));
      out.push_back(std::move(extended));
      chunk = DataChunk();
    }
    return out;
  }

 private:
  ExecutionError rel_missing() const { return fail("Rel table " + op_.rel_table_name + " not found"); }
  ExecutionError node_missing() const { return fail("Node table " + dst_table_ + " not found"); }

  // The node offsets the full-text search selects: the first column of its
  // first result chunk.
  Result<void, ExecutionError> run_fts_restriction(OperatorContext& context) {
    const std::vector<planner::LogicalOperator> plan = {planner::LogicalOperator(*op_.fts_query)};
    RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> hits,
                          execute_plan(context.execution_context, plan, false));
    selected_.emplace();
    if (hits.empty()) return {};
    const DataChunk& first = hits.front();
    for (uint64_t r = 0; r < first.num_rows(); ++r) {
      if (std::optional<int64_t> id = first.get_i64(0, r)) selected_->insert(*id);
    }
    return {};
  }

  bool keeps(int64_t neighbour) const {
    return static_cast<uint64_t>(neighbour) < dst_rows_ &&
           (!selected_ || selected_->contains(neighbour));
  }

  Result<DataChunk, ExecutionError> extend_chunk(const DataChunk& chunk) {
    if (chunk.num_rows() == 0) return empty_chunk();
    const std::optional<size_t> bound = find_node_id_column(chunk, op_.bound_node_var);
    if (!bound) {
      return make_unexpected(fail("Bound node variable " + op_.bound_node_var +
                                  " not found in Extend input. Available fields: " +
                                  field_list_text(chunk)));
    }
    std::vector<std::shared_ptr<arrow::Array>> columns;
    std::vector<PhysicalType> types;
    std::vector<std::string> names;
    Matches matches;
    {
      auto rel = storage_.rel_table_by_name(op_.rel_table_name);
      if (!rel) return make_unexpected(rel_missing());
      collect_matches(**rel, chunk, *bound, matches);
      if (matches.rows.empty()) return empty_chunk();
      if (!refs_ && matches.rows.size() > max_extend_rows()) {
        const std::string count = std::to_string(matches.rows.size());
        return make_unexpected(fail("Extend `" + op_.rel_table_name + "` would produce " + count +
                                    " rows (" + count + " edges from " +
                                    std::to_string(chunk.num_rows()) + " bound rows) above the " +
                                    std::to_string(max_extend_rows()) +
                                    " safety cap; add a projection/filter/limit or raise "
                                    "RUVO_MAX_EXTEND_ROWS"));
      }
      // Input columns first, then the relationship's.
      std::vector<size_t> kept_inputs;
      for (size_t c = 0; c < chunk.num_columns(); ++c) {
        const std::string name = input_field_name(chunk, c);
        const bool named = c < chunk.field_names().size();
        if (refs_ && !needs_field(*refs_, named ? std::string_view(name) : "")) continue;
        kept_inputs.push_back(c);
        types.push_back(chunk.column_types()[c]);
        names.push_back(name);
      }
      RUVO_ASSIGN_OR_RETURN(columns,
                            extend_detail::take_input_columns(chunk, kept_inputs, matches.rows));
      const auto& properties = (*rel)->properties();
      for (const PropertyColumn& p : rel_columns_) {
        const std::vector<Value>* values =
            p.index < properties.size() ? &properties[p.index] : nullptr;
        RUVO_ASSIGN_OR_RETURN(
            TypedArray column,
            extend_detail::values_column(matches.edges.size(), p.type, [&](size_t i) {
              const uint64_t e = matches.edges[i];
              return values != nullptr && e < values->size() ? &(*values)[e] : nullptr;
            }));
        columns.push_back(std::move(column.array));
        types.push_back(p.type);
        names.push_back(p.name);
      }
    }
    if (!dst_columns_.empty()) {
      auto node = storage_.node_table_by_name(dst_table_);
      if (!node) return make_unexpected(node_missing());
      const storage::NodeTable& table = **node;
      for (const PropertyColumn& p : dst_columns_) {
        RUVO_ASSIGN_OR_RETURN(
            TypedArray column,
            extend_detail::values_column(matches.neighbours.size(), p.type, [&](size_t i) {
              return table.get_value(static_cast<uint64_t>(matches.neighbours[i]), p.index);
            }));
        columns.push_back(std::move(column.array));
        types.push_back(p.type);
        names.push_back(p.name);
      }
    }
    const uint64_t count = matches.rows.size();
    columns.push_back(extend_detail::int64_column(std::move(matches.neighbours)));
    types.push_back(PhysicalType::Int64);
    names.push_back(dotted(op_.dst_node_var, "_id"));
    return DataChunk(std::move(columns), std::move(types), count).with_field_names(std::move(names));
  }

  void collect_matches(const storage::RelTable& rel, const DataChunk& chunk, size_t bound,
                       Matches& out) const {
    static const std::vector<AdjacentEdge> kNone;
    const auto list = [](const storage::AdjacencyMap& map, uint64_t node) {
      auto it = map.find(node);
      return it == map.end() ? &kNone : &it->second;
    };
    const bool forward = op_.direction != parser::Direction::RightToLeft;
    const bool backward = op_.direction != parser::Direction::LeftToRight;
    // The lists of every row first, so that the matches are reserved once.
    struct RowLists {
      uint64_t row;
      const std::vector<AdjacentEdge>* forward;
      const std::vector<AdjacentEdge>* backward;
    };
    std::vector<RowLists> lists;
    lists.reserve(chunk.num_rows());
    size_t most = 0;
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      const std::optional<int64_t> node = chunk.get_i64(bound, r);
      if (!node) continue;
      const auto offset = static_cast<uint64_t>(*node);
      RowLists l{r, forward ? list(rel.forward(), offset) : &kNone,
                 backward ? list(rel.backward(), offset) : &kNone};
      if (l.forward->empty() && l.backward->empty()) continue;
      most += l.forward->size() + l.backward->size();
      lists.push_back(l);
    }
    const bool with_edges = !rel_columns_.empty();
    out.rows.reserve(most);
    out.neighbours.reserve(most);
    if (with_edges) out.edges.reserve(most);
    for (const RowLists& l : lists) {
      for (const std::vector<AdjacentEdge>* entries : {l.forward, l.backward}) {
        for (const AdjacentEdge& entry : *entries) {
          const auto neighbour = static_cast<int64_t>(entry.neighbour);
          if (!keeps(neighbour)) continue;
          out.rows.push_back(l.row);
          out.neighbours.push_back(neighbour);
          if (with_edges) out.edges.push_back(entry.edge);
        }
      }
    }
  }

  const planner::LogicalExtend& op_;
  storage::StorageManager& storage_;
  std::optional<ExpressionReferences> refs_;
  // The destination table's name.
  std::string dst_table_;
  std::optional<std::unordered_set<int64_t>> selected_;
  std::vector<PropertyColumn> rel_columns_;
  std::vector<PropertyColumn> dst_columns_;
  uint64_t dst_rows_ = 0;
};

}  // namespace

bool needs_field(const ExpressionReferences& refs, std::string_view name) {
  const std::string key(name);
  if (refs.fields.contains(key)) return true;
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return refs.vars.contains(key) || name == "_id";
  const std::string_view rest = name.substr(dot + 1);
  return refs.vars.contains(std::string(name.substr(0, dot))) || rest == "id" || rest == "_id";
}

uint64_t max_extend_rows() {
  static const uint64_t cap =
      parse_row_cap(std::getenv("RUVO_MAX_EXTEND_ROWS"), kDefaultMaxExtendRows);
  return cap;
}

std::optional<size_t> find_node_id_column(const DataChunk& chunk, std::string_view var) {
  const std::vector<std::string>& fields = chunk.field_names();
  for (const std::string& wanted : {dotted(var, "_id"), std::string(var), dotted(var, "id")}) {
    auto it = std::ranges::find(fields, wanted);
    if (it != fields.end()) return static_cast<size_t>(it - fields.begin());
  }
  return std::nullopt;
}

std::string field_list_text(const DataChunk& chunk) {
  std::string out = "[";
  for (size_t i = 0; i < chunk.field_names().size(); ++i) {
    if (i > 0) out += ", ";
    append_debug_quoted(out, chunk.field_names()[i]);
  }
  out += ']';
  return out;
}

std::string input_field_name(const DataChunk& chunk, size_t column) {
  if (column < chunk.field_names().size()) return chunk.field_names()[column];
  return "field_" + std::to_string(column);
}

namespace extend_detail {

std::shared_ptr<arrow::Array> int64_column(std::vector<int64_t> values,
                                           const std::vector<bool>* valid) {
  const auto n = static_cast<int64_t>(values.size());
  std::shared_ptr<arrow::Buffer> bitmap;
  int64_t nulls = 0;
  if (valid != nullptr && std::ranges::find(*valid, false) != valid->end()) {
    bitmap = arrow::AllocateBitmap(n).ValueOrDie();
    uint8_t* bits = bitmap->mutable_data();
    for (int64_t i = 0; i < n; ++i) {
      arrow::bit_util::SetBitTo(bits, i, (*valid)[static_cast<size_t>(i)]);
      nulls += (*valid)[static_cast<size_t>(i)] ? 0 : 1;
    }
  }
  return std::make_shared<arrow::Int64Array>(n, arrow::Buffer::FromVector(std::move(values)),
                                              std::move(bitmap), nulls);
}

Result<std::vector<std::shared_ptr<arrow::Array>>, ExecutionError> take_input_columns(
    const DataChunk& chunk, const std::vector<size_t>& columns, std::span<const uint64_t> rows) {
  std::vector<std::shared_ptr<arrow::Array>> out;
  out.reserve(columns.size());
  for (size_t c : columns) {
    auto taken = take_rows(*chunk.column(c), rows);
    if (!taken.ok()) {
      return make_unexpected(fail("Cannot gather input column " + input_field_name(chunk, c) +
                                  ": " + taken.error()));
    }
    out.push_back(std::move(taken).value());
  }
  return out;
}

}  // namespace extend_detail

ChunksResult run_extend(const OperatorRun& run, std::vector<DataChunk> input) {
  OperatorContext& context = run.context;
  if (!context.storage) return make_unexpected(fail("No table catalog available for Extend"));
  std::optional<ExpressionReferences> refs = std::exchange(context.prune_references, std::nullopt);
  ExtendRun extend(run.op.as<planner::LogicalExtend>(), *context.storage, std::move(refs));
  return extend.run(context, std::move(input));
}

}  // namespace ruvo::processor
