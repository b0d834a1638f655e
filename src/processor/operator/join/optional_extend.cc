#include "processor/operator/join/optional_extend.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "processor/chunk_helpers.h"
#include "processor/execution_error.h"
#include "processor/operator/join/extend.h"
#include "processor/operator/scan/column_read.h"
#include "storage/table/storage_manager.h"

namespace ruvo::processor {

namespace {

using storage::AdjacentEdge;

// The rows of one chunk: for each output row its input row and the edge
// found, if any.
struct Pairs {
  std::vector<uint64_t> rows;
  std::vector<int64_t> edges;
  std::vector<bool> found;

  void add(uint64_t row, std::optional<uint64_t> edge) {
    rows.push_back(row);
    edges.push_back(edge ? static_cast<int64_t>(*edge) : 0);
    found.push_back(edge.has_value());
  }
};

class OptionalExtendRun {
 public:
  OptionalExtendRun(const planner::LogicalOptionalExtend& op, storage::StorageManager& storage,
                    const UnseenRows* unseen, std::optional<ExpressionReferences> refs)
      : op_(op),
        storage_(storage),
        prefix_(op.rel_var.empty() ? op.rel_table_name : op.rel_var),
        unseen_(unseen),
        refs_(std::move(refs)) {}

  ChunksResult run(std::vector<DataChunk> input) {
    if (input.empty()) return input;
    {
      auto rel = storage_.rel_table_by_name(op_.rel_table_name);
      if (!rel) return make_unexpected(rel_missing());
    }
    std::vector<DataChunk> out;
    out.reserve(input.size());
    for (DataChunk& chunk : input) {
      if (chunk.num_rows() == 0) {
        out.push_back(std::move(chunk));
        continue;
      }
      RUVO_ASSIGN_OR_RETURN(DataChunk extended, extend_chunk(chunk));
      out.push_back(std::move(extended));
      chunk = DataChunk();
    }
    return out;
  }

 private:
  ExecutionError rel_missing() const {
    return failure("Rel table " + op_.rel_table_name + " not found");
  }

  Result<size_t, ExecutionError> node_column(const DataChunk& chunk, const std::string& var) const {
    if (std::optional<size_t> c = find_node_id_column(chunk, var)) return *c;
    return make_unexpected(
        failure("Node variable " + var +
                " not found in OptionalExtend input. Available fields: " + field_list_text(chunk)));
  }

  Result<DataChunk, ExecutionError> extend_chunk(const DataChunk& chunk) {
    RUVO_ASSIGN_OR_RETURN(const size_t src, node_column(chunk, op_.src_node_var));
    std::optional<size_t> dst;
    if (!op_.dst_node_var.empty()) {
      RUVO_ASSIGN_OR_RETURN(dst, node_column(chunk, op_.dst_node_var));
    }
    auto rel = storage_.rel_table_by_name(op_.rel_table_name);
    if (!rel) return make_unexpected(rel_missing());
    const storage::RelTable& table = **rel;
    images_ = edge_images(unseen_, table);
    deleted_[0].clear();
    deleted_[1].clear();
    deleted_edge_lists(images_, table, &deleted_[0], &deleted_[1]);
    Pairs pairs;
    pairs.rows.reserve(chunk.num_rows());
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      const std::optional<int64_t> from = chunk.get_i64(src, r);
      const std::optional<int64_t> to = dst ? chunk.get_i64(*dst, r) : std::nullopt;
      const size_t before = pairs.rows.size();
      if (from && (!dst || to)) add_edges(table, r, *from, to, pairs);
      if (pairs.rows.size() == before) pairs.add(r, std::nullopt);
    }

    std::vector<size_t> all_inputs(chunk.num_columns());
    std::vector<std::string> names;
    for (size_t c = 0; c < chunk.num_columns(); ++c) {
      all_inputs[c] = c;
      names.push_back(input_field_name(chunk, c));
    }
    std::vector<PhysicalType> types = chunk.column_types();
    RUVO_ASSIGN_OR_RETURN(std::vector<std::shared_ptr<arrow::Array>> columns,
                          extend_detail::take_input_columns(chunk, all_inputs, pairs.rows));
    const auto& properties = table.properties();
    for (size_t j = 0; j < table.columns().size(); ++j) {
      std::string name = prefix_ + "." + table.columns()[j].name;
      // A property no operator after this one reads is not gathered.
      if (refs_ && !needs_field(*refs_, name)) continue;
      const PhysicalType type = scan_physical_type(table.columns()[j].logical_type);
      const storage::PropertyColumn* values = j < properties.size() ? &properties[j] : nullptr;
      Value held;
      RUVO_ASSIGN_OR_RETURN(
          TypedArray column,
          extend_detail::values_column(pairs.rows.size(), type, [&](size_t i) -> const Value* {
            if (!pairs.found[i] || values == nullptr) return nullptr;
            const auto e = static_cast<uint64_t>(pairs.edges[i]);
            if (const Value* image = edge_image_value(images_, e, j)) return image;
            if (e >= values->size()) return nullptr;
            held = (*values)[e];
            return &held;
          }));
      RUVO_ASSIGN_OR_RETURN(column, as_declared_maps(std::move(column), table.columns()[j]));
      columns.push_back(std::move(column.array));
      types.push_back(type);
      names.push_back(std::move(name));
    }
    const uint64_t count = pairs.rows.size();
    columns.push_back(extend_detail::int64_column(std::move(pairs.edges), &pairs.found));
    types.push_back(PhysicalType::Int64);
    names.push_back(prefix_ + "._id");
    return DataChunk(std::move(columns), std::move(types), count)
        .with_field_names(std::move(names));
  }

  // The table's list of the node, then the one of its edges deleted unseen.
  std::array<storage::AdjacentList, 2> lists(const storage::RelTable& table, bool fwd,
                                             int64_t node) const {
    const auto n = static_cast<uint64_t>(node);
    return {(fwd ? table.forward() : table.backward()).of(n),
            storage::adjacent_edges(deleted_[fwd ? 0 : 1], n)};
  }

  bool seen(const storage::RelTable& table, const AdjacentEdge& e) const {
    return unseen_ == nullptr || !unseen_->hides(table.table_id(), e.edge);
  }

  bool forward() const { return op_.direction != parser::Direction::RightToLeft; }
  bool backward() const { return op_.direction != parser::Direction::LeftToRight; }

  // Every edge of the node in the requested direction, as a MATCH of the
  // same hop finds them: the forward lists, then the backward ones (a
  // self-loop is in both). With `to`, only those that reach that node.
  void add_edges(const storage::RelTable& table, uint64_t row, int64_t node,
                 std::optional<int64_t> to, Pairs& pairs) const {
    for (const bool fwd : {true, false}) {
      if (fwd ? !forward() : !backward()) continue;
      for (const storage::AdjacentList list : lists(table, fwd, node)) {
        for (const AdjacentEdge& e : list) {
          if (to && e.neighbour != static_cast<uint64_t>(*to)) continue;
          if (seen(table, e)) pairs.add(row, e.edge);
        }
      }
    }
  }

  const planner::LogicalOptionalExtend& op_;
  storage::StorageManager& storage_;
  std::string prefix_;
  const UnseenRows* unseen_;
  // What the operators after this one read, when the optimizer knows it.
  std::optional<ExpressionReferences> refs_;
  // Before-images of the edges other running transactions changed, and the
  // lists of those they deleted (by source, by destination), of the chunk
  // being extended.
  UnseenRows::RowImages images_;
  std::array<storage::AdjacencyMap, 2> deleted_;
};

}  // namespace

ChunksResult run_optional_extend(const OperatorRun& run, std::vector<DataChunk> input) {
  OperatorContext& context = run.context;
  if (!context.storage) {
    return make_unexpected(failure("No table catalog available for OptionalExtend"));
  }
  const auto& op = run.op.as<planner::LogicalOptionalExtend>();
  std::optional<ExpressionReferences> refs = std::exchange(context.prune_references, std::nullopt);
  if (!op.children.empty()) {
    RUVO_ASSIGN_OR_RETURN(input, run_inner_plan(context.execution_context, op.children, false));
    // Operators that found no row may give no chunk; what follows (an
    // UNWIND) would take that for the start of the statement.
    if (input.empty()) input.push_back(empty_chunk());
  }
  return OptionalExtendRun(op, *context.storage, context.unseen_rows.get(), std::move(refs))
      .run(std::move(input));
}

}  // namespace ruvo::processor
