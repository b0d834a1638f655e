#include "processor/operator/join/join_dispatch.h"

#include <string>
#include <utility>

#include "processor/operator/join/cross_product.h"
#include "processor/operator/join/hash_join.h"
#include "processor/operator/join/intersect.h"
#include "processor/operator/join/join_keys.h"
#include "processor/operator/join/optional_match.h"
#include "processor/operator/join/recursive_extend.h"
#include "processor/operator/join/semi_join.h"
#include "processor/execution_error.h"

namespace ruvo::processor {
namespace {

using planner::LogicalOperator;

struct Sides {
  std::vector<DataChunk> first;
  std::vector<DataChunk> second;
};

Result<Sides, ExecutionError> run_children(const OperatorRun& run, const LogicalOperator& first,
                                           const LogicalOperator& second) {
  ExecutionContext& context = run.context.execution_context;
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> a,
                        execute_plan(context, plan_child_ops(first), false));
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> b,
                        execute_plan(context, plan_child_ops(second), false));
  return Sides{std::move(a), std::move(b)};
}

size_t width(const std::vector<DataChunk>& chunks) {
  return chunks.empty() ? 0 : chunks.front().num_columns();
}

ChunksResult run_hash_join(const OperatorRun& run, const planner::LogicalHashJoin& join) {
  RUVO_ASSIGN_OR_RETURN(Sides sides, run_children(run, *join.build_side, *join.probe_side));
  const size_t bw = width(sides.first);
  const size_t pw = width(sides.second);
  RUVO_ASSIGN_OR_RETURN(
      PreparedJoin prepared,
      prepare_join_keys(join.join_keys, std::move(sides.first), std::move(sides.second)));
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> joined, hash_join(prepared));
  const size_t tb = prepared.build_extracted;
  std::vector<size_t> positions = position_range(bw, bw + tb);
  const std::vector<size_t> probe =
      position_range(bw + tb + pw, bw + tb + pw + prepared.probe_extracted);
  positions.insert(positions.end(), probe.begin(), probe.end());
  return remove_key_columns(std::move(joined), std::move(positions));
}

template <typename Record>
ChunksResult run_filtering_join(const OperatorRun& run, const Record& join, bool semi) {
  RUVO_ASSIGN_OR_RETURN(Sides sides, run_children(run, *join.left, *join.right));
  const size_t pw = width(sides.second);
  RUVO_ASSIGN_OR_RETURN(
      PreparedJoin prepared,
      prepare_join_keys(join.join_keys, std::move(sides.first), std::move(sides.second)));
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> kept,
                        semi ? semi_join(prepared) : anti_join(prepared));
  return remove_key_columns(std::move(kept), position_range(pw, pw + prepared.probe_extracted));
}

ChunksResult run_cross_product(const OperatorRun& run, const planner::LogicalCrossProduct& cross) {
  RUVO_ASSIGN_OR_RETURN(Sides sides, run_children(run, *cross.left, *cross.right));
  return cross_product(std::move(sides.first), std::move(sides.second), run.limit_hint);
}

}  // namespace

ChunksResult run_join_family(const OperatorRun& run, std::vector<DataChunk> input) {
  const LogicalOperator& op = run.op;
  if (const auto* join = op.get_if<planner::LogicalHashJoin>()) return run_hash_join(run, *join);
  if (const auto* join = op.get_if<planner::LogicalSemiJoin>()) {
    return run_filtering_join(run, *join, true);
  }
  if (const auto* join = op.get_if<planner::LogicalAntiJoin>()) {
    return run_filtering_join(run, *join, false);
  }
  if (const auto* cross = op.get_if<planner::LogicalCrossProduct>()) {
    return run_cross_product(run, *cross);
  }
  if (const auto* optional = op.get_if<planner::LogicalOptionalMatch>()) {
    RUVO_ASSIGN_OR_RETURN(Sides sides, run_children(run, *optional->left, *optional->right));
    return optional_match(optional->join_keys, std::move(sides.first), std::move(sides.second));
  }
  if (const auto* intersect = op.get_if<planner::LogicalIntersect>()) {
    return run_intersect(run.context.execution_context, *intersect);
  }
  if (const auto* recursive = op.get_if<planner::LogicalRecursiveExtend>()) {
    return execute_recursive_extend(*recursive, run.context.storage, std::move(input));
  }
  return make_unexpected(ExecutionError::other("Not a join operator: " + op.to_debug_string()));
}

}  // namespace ruvo::processor
