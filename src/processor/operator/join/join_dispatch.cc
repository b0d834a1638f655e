#include "processor/operator/join/join_dispatch.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "planner/expression_reads.h"
#include "planner/join_tree.h"
#include "processor/execution_error.h"
#include "processor/operator/join/cross_product.h"
#include "processor/operator/join/hash_join.h"
#include "processor/operator/join/intersect.h"
#include "processor/operator/join/join_keys.h"
#include "processor/operator/join/optional_match.h"
#include "processor/operator/join/recursive_extend.h"
#include "processor/operator/join/semi_join.h"
#include "processor/operator/predicate_mask.h"
#include "processor/operator/projection/projection_family.h"
#include "processor/operator_run.h"

namespace ruvo::processor {
namespace {

using planner::LogicalOperator;

struct Sides {
  std::vector<DataChunk> first;
  std::vector<DataChunk> second;
};

// Runs both sides.
Result<Sides, ExecutionError> run_children(const OperatorRun& run, const LogicalOperator& first,
                                           const LogicalOperator& second) {
  ExecutionContext& context = run.context.execution_context;
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> a,
                        run_inner_plan(context, plan_child_ops(first), false));
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> b,
                        run_inner_plan(context, plan_child_ops(second), false));
  return Sides{std::move(a), std::move(b)};
}

// The columns of chunks named `names` that `refs` reads: a column
// "{v}.{p}" when the whole of v or v.p is read, a column of any other name
// always. Empty (every column) when a name read with the prefix of some
// column is no column: it may stand for a column by position.
std::vector<bool> columns_read(const std::vector<std::string>& names,
                               const ExpressionReferences& refs) {
  const auto prefix_of = [](std::string_view name) {
    const size_t dot = name.find('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(0, dot + 1);
  };
  for (const std::set<std::string>* read : {&refs.fields, &refs.vars}) {
    for (const std::string& name : *read) {
      const std::string_view prefix = prefix_of(name);
      if (prefix.empty() || std::ranges::find(names, name) != names.end()) continue;
      if (std::ranges::any_of(names, [&](const std::string& n) { return n.starts_with(prefix); })) {
        return {};
      }
    }
  }
  std::vector<bool> out(names.size(), true);
  for (size_t c = 0; c < names.size(); ++c) {
    const std::string_view prefix = prefix_of(names[c]);
    if (prefix.empty()) continue;
    out[c] = refs.fields.contains(names[c]) || refs.vars.contains(names[c]) ||
             refs.vars.contains(std::string(prefix.substr(0, prefix.size() - 1)));
  }
  return out;
}

// The mask of the `width` columns of a side: those `refs` reads.
std::vector<bool> side_mask(const std::vector<DataChunk>& chunks, size_t width,
                            const ExpressionReferences& refs) {
  std::vector<std::string> names =
      chunks.empty() ? std::vector<std::string>{} : chunks.front().field_names();
  names.resize(width);
  std::vector<bool> mask = columns_read(names, refs);
  if (mask.empty()) mask.assign(width, true);
  return mask;
}

size_t width(const std::vector<DataChunk>& chunks) {
  return chunks.empty() ? 0 : chunks.front().num_columns();
}

// With the references of its consumers, the join keeps only the columns
// they read (at least one), none when they count its rows alone; its sides
// read what the optimizer recorded on them.
ChunksResult run_hash_join(const OperatorRun& run, const planner::LogicalHashJoin& join) {
  const std::optional<ExpressionReferences>& refs = run.context.prune_references;
  RUVO_ASSIGN_OR_RETURN(Sides sides, run_children(run, *join.build_side, *join.probe_side));
  const size_t bw = width(sides.first);
  const size_t pw = width(sides.second);
  std::vector<bool> build_kept;
  std::vector<bool> probe_kept;
  if (refs && bw + pw > 0) {
    build_kept = side_mask(sides.first, bw, *refs);
    probe_kept = side_mask(sides.second, pw, *refs);
    if (std::ranges::none_of(build_kept, std::identity{}) &&
        std::ranges::none_of(probe_kept, std::identity{})) {
      (pw > 0 ? probe_kept : build_kept)[0] = true;
    }
  }
  const std::optional<EvalContext> eval = run.context.eval_context();
  RUVO_ASSIGN_OR_RETURN(PreparedJoin prepared,
                        prepare_join_keys(join.join_keys, std::move(sides.first),
                                          std::move(sides.second), eval ? &*eval : nullptr));
  if (refs && bw + pw > 0) {
    build_kept.resize(bw + prepared.build_extracted, false);
    probe_kept.resize(pw + prepared.probe_extracted, false);
    prepared.build_kept = std::move(build_kept);
    prepared.probe_kept = std::move(probe_kept);
    prepared.rows_only = counts_rows_only(run.next);
    return hash_join(prepared);
  }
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
  const std::optional<EvalContext> eval = run.context.eval_context();
  RUVO_ASSIGN_OR_RETURN(PreparedJoin prepared,
                        prepare_join_keys(join.join_keys, std::move(sides.first),
                                          std::move(sides.second), eval ? &*eval : nullptr));
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> kept,
                        semi ? semi_join(prepared) : anti_join(prepared));
  return remove_key_columns(std::move(kept), position_range(pw, pw + prepared.probe_extracted));
}

// Whether `e` reads nothing but the cells of `var`'s columns, constants and
// parameters through comparisons, arithmetic and the Boolean connectives:
// such a predicate gives the same answer for a row before and after
// operators that only add columns of other names, and evaluating it twice
// changes nothing.
bool reads_only(const parser::Expression& e, const std::string& var) {
  namespace pe = parser::expr;
  switch (e.kind()) {
    case parser::ExpressionKind::Constant:
    case parser::ExpressionKind::Parameter:
      return true;
    case parser::ExpressionKind::Variable:
      return e.as<pe::Variable>().name == var;
    case parser::ExpressionKind::PropertyAccess: {
      const auto* base = e.as<pe::PropertyAccess>().object->get_if<pe::Variable>();
      return base != nullptr && base->name == var;
    }
    case parser::ExpressionKind::BinaryOp: {
      const auto& op = e.as<pe::BinaryOp>();
      return reads_only(*op.left, var) && reads_only(*op.right, var);
    }
    case parser::ExpressionKind::UnaryOp:
      return reads_only(*e.as<pe::UnaryOp>().operand, var);
    default:
      return false;
  }
}

// The column leaves of `e` (variables and property accesses) all name
// columns of the chunk.
bool columns_present(const parser::Expression& e, const DataChunk& chunk) {
  namespace pe = parser::expr;
  switch (e.kind()) {
    case parser::ExpressionKind::Variable:
    case parser::ExpressionKind::PropertyAccess: {
      const std::optional<size_t> at = column_index_for_expression(e, chunk.field_names());
      return at && *at < chunk.num_columns();
    }
    case parser::ExpressionKind::BinaryOp: {
      const auto& op = e.as<pe::BinaryOp>();
      return columns_present(*op.left, chunk) && columns_present(*op.right, chunk);
    }
    case parser::ExpressionKind::UnaryOp:
      return columns_present(*e.as<pe::UnaryOp>().operand, chunk);
    default:
      return true;
  }
}

// The end keys the filter after a traversal holds its end node to: the
// values of the first conjunct on the property the optimizer recorded
// (`end_key`), an equality or an IN list.
std::optional<EndKeys> filter_end_keys(const parser::Expression& filter,
                                       const planner::LogicalRecursiveExtend& op) {
  if (!op.end_key) return std::nullopt;
  for (const parser::Expression& c : planner::split_conjuncts(filter)) {
    std::optional<planner::KeyValues> keys = planner::key_values(c, op.target_var);
    if (keys && keys->property == *op.end_key) {
      return EndKeys{std::move(keys->property), std::move(keys->values)};
    }
  }
  return std::nullopt;
}

// A variable-length traversal followed by a filter on its source's columns
// alone (WHERE a.id = $s): the filter keeps an output row exactly when it
// keeps the input row the row extends, so the input is filtered first and
// only the sources that pass are searched from. Where the optimizer found
// the filter holding the end node's key to values, the search reports the
// paths to those nodes only. The filter still runs after.
ChunksResult run_recursive_extend(const OperatorRun& run, const planner::LogicalRecursiveExtend& op,
                                  std::vector<DataChunk> input) {
  const auto* filter = run.next != nullptr ? run.next->get_if<planner::LogicalFilter>() : nullptr;
  const bool adds_source_names =
      op.target_var == op.source_var || (op.edge_var && *op.edge_var == op.source_var);
  if (filter != nullptr && !adds_source_names && !input.empty() &&
      reads_only(filter->expression, op.source_var) &&
      std::ranges::all_of(input, [&](const DataChunk& chunk) {
        return chunk.num_columns() > 0 && columns_present(filter->expression, chunk);
      })) {
    RUVO_ASSIGN_OR_RETURN(input, execute_filter(*filter, std::move(input), run.context));
  }
  std::optional<EndKeys> end_keys;
  if (filter != nullptr) end_keys = filter_end_keys(filter->expression, op);
  return execute_recursive_extend(op, run.context.storage, std::move(input),
                                  run.context.unseen_rows.get(), end_keys ? &*end_keys : nullptr);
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
    std::set<std::string> bound;
    planner::collect_bound_names(*optional->right, bound);
    const std::optional<EvalContext> eval = run.context.eval_context();
    const PairCondition pairs{optional->condition ? &*optional->condition : nullptr,
                              eval ? &*eval : nullptr};
    return optional_match(optional->join_keys, std::move(sides.first), std::move(sides.second),
                          bound, pairs);
  }
  if (const auto* intersect = op.get_if<planner::LogicalIntersect>()) {
    return run_intersect(run.context.execution_context, *intersect);
  }
  if (const auto* recursive = op.get_if<planner::LogicalRecursiveExtend>()) {
    return run_recursive_extend(run, *recursive, std::move(input));
  }
  return make_unexpected(ExecutionError::other("Not a join operator: " + op.to_debug_string()));
}

}  // namespace ruvo::processor
