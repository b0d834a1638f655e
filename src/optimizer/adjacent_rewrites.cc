#include "optimizer/adjacent_rewrites.h"

#include <algorithm>
#include <utility>

#include "function/utf8_text.h"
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
bool limit_may_pass_filter(const LogicalOperator* before) {
  if (before == nullptr) return true;
  constexpr K kHolding[] = {K::OrderBy, K::TopK, K::Aggregate, K::Union, K::Unwind, K::Skip};
  return std::find(std::begin(kHolding), std::end(kHolding), before->kind()) == std::end(kHolding);
}

// A plain count of every row: count(*) or count(v) of a bare variable,
// not distinct. A relationship scan binds only its own relationship, so a
// bare variable read after it is that relationship and never null.
bool counts_every_row(const planner::AggregateCall& call) {
  if (utf8::to_upper(call.first) != "COUNT" || call.second.size() != 1) return false;
  const parser::Expression& arg = call.second.front();
  return arg.get_if<expr::Star>() != nullptr || arg.get_if<expr::Variable>() != nullptr;
}

}  // namespace

Plan top_k_optimization(const Plan& plan) {
  Plan out;
  out.reserve(plan.size());
  const size_t n = plan.size();
  for (size_t j = 0; j < n;) {
    const auto* order = plan[j].get_if<planner::LogicalOrderBy>();
    if (order != nullptr && j + 1 < n) {
      if (const auto* limit = plan[j + 1].get_if<planner::LogicalLimit>()) {
        out.push_back(top_k_of(*order, *limit));
        j += 2;
        continue;
      }
      const auto* projection = plan[j + 1].get_if<planner::LogicalProjection>();
      const auto* limit = j + 2 < n ? plan[j + 2].get_if<planner::LogicalLimit>() : nullptr;
      if (projection != nullptr && limit != nullptr &&
          std::all_of(order->sort_keys.begin(), order->sort_keys.end(), [&](const auto& key) {
            return planner::read_after_projection(key.first, projection->expressions);
          })) {
        out.push_back(plan[j + 1]);
        out.push_back(top_k_of(*order, *limit));
        j += 3;
        continue;
      }
      // A projection of each row on its own keeps the rows the limit cuts:
      // the rows are cut first, ordered by the keys as they were before it.
      if (projection != nullptr && limit != nullptr && projection->children.empty()) {
        out.push_back(top_k_of(*order, *limit));
        out.push_back(plan[j + 1]);
        j += 3;
        continue;
      }
    }
    out.push_back(plan[j]);
    ++j;
  }
  return out;
}

Plan limit_push_down(const Plan& plan) {
  Plan out;
  out.reserve(plan.size());
  const size_t n = plan.size();
  for (size_t i = 0; i < n;) {
    if (is(plan[i], K::Limit) && i + 1 < n &&
        (is(plan[i + 1], K::Projection) ||
         (is(plan[i + 1], K::Filter) && limit_may_pass_filter(i == 0 ? nullptr : &plan[i - 1])))) {
      out.push_back(plan[i + 1]);
      out.push_back(plan[i]);
      i += 2;
      continue;
    }
    out.push_back(plan[i]);
    ++i;
  }
  return out;
}

Plan unwind_dedup(const Plan& plan) {
  Plan out;
  out.reserve(plan.size());
  for (const LogicalOperator& op : plan) {
    const auto* unwind = op.get_if<planner::LogicalUnwind>();
    const auto* last = out.empty() ? nullptr : out.back().get_if<planner::LogicalUnwind>();
    if (unwind != nullptr && last != nullptr && unwind->variable == last->variable &&
        parser::structural_form(unwind->expression) == parser::structural_form(last->expression)) {
      continue;
    }
    out.push_back(op);
  }
  return out;
}

Plan count_rel_table(const Plan& plan) {
  Plan out;
  out.reserve(plan.size());
  const size_t n = plan.size();
  for (size_t i = 0; i < n;) {
    const auto* scan = plan[i].get_if<planner::LogicalScanRel>();
    const auto* agg = i + 1 < n ? plan[i + 1].get_if<planner::LogicalAggregate>() : nullptr;
    if (scan != nullptr && agg != nullptr && agg->group_by.empty() && agg->aggregates.size() == 1 &&
        counts_every_row(agg->aggregates.front())) {
      out.push_back(planner::LogicalCountRelTable{.table_name = scan->table_name,
                                                  .table_id = scan->table_id});
      i += 2;
      continue;
    }
    out.push_back(plan[i]);
    ++i;
  }
  return out;
}

Plan sort_elision(const Plan& plan) {
  Plan out;
  out.reserve(plan.size());
  const size_t n = plan.size();
  for (size_t i = 0; i < n;) {
    const auto* order = plan[i].get_if<planner::LogicalOrderBy>();
    if (order == nullptr) {
      out.push_back(plan[i]);
      ++i;
    } else if (order->sort_keys.empty()) {
      ++i;
    } else if (const auto* next =
                   i + 1 < n ? plan[i + 1].get_if<planner::LogicalOrderBy>() : nullptr) {
      out.push_back(next->sort_keys.empty() ? plan[i] : plan[i + 1]);
      i += 2;
    } else {
      out.push_back(plan[i]);
      ++i;
    }
  }
  return out;
}

}  // namespace ruvo::optimizer
