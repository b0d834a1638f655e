#include "optimizer/adjacent_rewrites.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "function/utf8_text.h"
#include "optimizer/plan_rewriter.h"
#include "parser/structural_form.h"
#include "planner/projection_planner.h"

namespace ruvo::optimizer {

using planner::LogicalOperator;
using planner::LogicalOperatorKind;
using planner::Plan;
namespace expr = parser::expr;

namespace {

using K = LogicalOperatorKind;

bool is(const LogicalOperator& op, K kind) { return op.kind() == kind; }

LogicalOperator top_k_of(const planner::LogicalOrderBy& order, const planner::LogicalLimit& limit) {
  return planner::LogicalTopK{.sort_keys = order.sort_keys,
                              .limit = limit.limit,
                              .offset = limit.offset,
                              .cardinality = limit.limit};
}

// Whether a limit right after `before` may trade places with the filter
// after it: not where it cuts rows in a definite order or per input.
bool limit_may_pass_filter(std::optional<K> before) {
  if (!before) return true;
  constexpr K kHolding[] = {K::OrderBy, K::TopK, K::Aggregate, K::Union, K::Unwind, K::Skip};
  return std::find(std::begin(kHolding), std::end(kHolding), *before) == std::end(kHolding);
}

// A plain count of every row: count(*) or count(v) of a bare variable,
// not distinct. A relationship scan binds only its own relationship, so a
// bare variable read after it is that relationship and never null.
bool counts_every_row(const planner::AggregateCall& call) {
  if (utf8::to_upper(call.first) != "COUNT" || call.second.size() != 1) return false;
  const parser::Expression& arg = call.second.front();
  return arg.get_if<expr::Star>() != nullptr || arg.get_if<expr::Variable>() != nullptr;
}

// Whether the projection hands the sort key on: a variable that an item
// renames (an aggregate's column handed on under the item's alias) is not.
bool kept_by_projection(const parser::Expression& key,
                        const std::vector<binder::BoundExpression>& items) {
  const auto* name = key.get_if<expr::Variable>();
  const bool renamed =
      name != nullptr && std::ranges::any_of(items, [&](const binder::BoundExpression& item) {
        return item.alias && *item.alias != name->name && item.expression == key;
      });
  return !renamed && planner::read_after_projection(key, items);
}

}  // namespace

Plan top_k_optimization(Plan plan) {
  PlanRewriter pass(std::move(plan));
  while (!pass.done()) {
    const auto* order = pass.peek()->get_if<planner::LogicalOrderBy>();
    const LogicalOperator* next = pass.peek(1);
    if (order != nullptr && next != nullptr) {
      if (const auto* limit = next->get_if<planner::LogicalLimit>()) {
        LogicalOperator top_k = top_k_of(*order, *limit);
        pass.drop(2);
        pass.put(std::move(top_k));
        continue;
      }
      const auto* projection = next->get_if<planner::LogicalProjection>();
      const LogicalOperator* after = pass.peek(2);
      const auto* limit = after != nullptr ? after->get_if<planner::LogicalLimit>() : nullptr;
      if (projection != nullptr && limit != nullptr &&
          std::all_of(order->sort_keys.begin(), order->sort_keys.end(), [&](const auto& key) {
            return kept_by_projection(key.first, projection->expressions);
          })) {
        LogicalOperator top_k = top_k_of(*order, *limit);
        pass.drop();
        LogicalOperator kept = pass.take();
        pass.drop();
        pass.put(std::move(kept));
        pass.put(std::move(top_k));
        continue;
      }
      // A projection of each row on its own keeps the rows the limit cuts:
      // the rows are cut first, ordered by the keys as they were before it.
      if (projection != nullptr && limit != nullptr && projection->children.empty()) {
        LogicalOperator top_k = top_k_of(*order, *limit);
        pass.drop();
        LogicalOperator kept = pass.take();
        pass.drop();
        pass.put(std::move(top_k));
        pass.put(std::move(kept));
        continue;
      }
    }
    pass.keep();
  }
  return std::move(pass).finish();
}

Plan limit_push_down(Plan plan) {
  PlanRewriter pass(std::move(plan));
  // The kind of the operator before the read position, as the plan was.
  std::optional<K> before;
  while (!pass.done()) {
    const LogicalOperator* next = pass.peek(1);
    const K kind = pass.peek()->kind();
    if (kind == K::Limit && next != nullptr &&
        (is(*next, K::Projection) || (is(*next, K::Filter) && limit_may_pass_filter(before)))) {
      before = next->kind();
      LogicalOperator limit = pass.take();
      pass.keep();
      pass.put(std::move(limit));
      continue;
    }
    before = kind;
    pass.keep();
  }
  return std::move(pass).finish();
}

Plan unwind_dedup(Plan plan) {
  PlanRewriter pass(std::move(plan));
  while (!pass.done()) {
    const auto* unwind = pass.peek()->get_if<planner::LogicalUnwind>();
    const LogicalOperator* kept = pass.last_put();
    const auto* last = kept == nullptr ? nullptr : kept->get_if<planner::LogicalUnwind>();
    if (unwind != nullptr && last != nullptr && unwind->variable == last->variable &&
        parser::structural_form(unwind->expression) == parser::structural_form(last->expression)) {
      pass.drop();
      continue;
    }
    pass.keep();
  }
  return std::move(pass).finish();
}

Plan count_rel_table(Plan plan) {
  PlanRewriter pass(std::move(plan));
  while (!pass.done()) {
    const auto* scan = pass.peek()->get_if<planner::LogicalScanRel>();
    const LogicalOperator* next = pass.peek(1);
    const auto* agg = next != nullptr ? next->get_if<planner::LogicalAggregate>() : nullptr;
    if (scan != nullptr && agg != nullptr && agg->group_by.empty() && agg->aggregates.size() == 1 &&
        counts_every_row(agg->aggregates.front())) {
      LogicalOperator count =
          planner::LogicalCountRelTable{.table_name = scan->table_name, .table_id = scan->table_id};
      pass.drop(2);
      pass.put(std::move(count));
      continue;
    }
    pass.keep();
  }
  return std::move(pass).finish();
}

Plan sort_elision(Plan plan) {
  PlanRewriter pass(std::move(plan));
  while (!pass.done()) {
    const auto* order = pass.peek()->get_if<planner::LogicalOrderBy>();
    const LogicalOperator* next = pass.peek(1);
    const auto* next_order = next != nullptr ? next->get_if<planner::LogicalOrderBy>() : nullptr;
    if (order == nullptr) {
      pass.keep();
    } else if (order->sort_keys.empty()) {
      pass.drop();
    } else if (next_order != nullptr) {
      // The second replaces the first, unless it has no keys.
      if (next_order->sort_keys.empty()) {
        pass.keep();
        pass.drop();
      } else {
        pass.drop();
        pass.keep();
      }
    } else {
      pass.keep();
    }
  }
  return std::move(pass).finish();
}

}  // namespace ruvo::optimizer
