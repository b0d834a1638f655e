/*
 * Moves full-text queries to the scans or extends that read their table, and tells a leading scan
 * how much ranking work the rest of the plan needs. The first rule works inside one operator tree:
 * it takes out every misplaced query, then looks for free slots, and restores a copy if one finds
 * none. The other two walk the plan forward from its first operator and give up at the first one
 * they cannot see through. They change only the query's hit limit or its ranked flag, and leave
 * all operators in place.
 */
#include "optimizer/fts_push_down.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "optimizer/aggregate_rules.h"

namespace ruvo::optimizer {

using planner::LogicalFtsScan;
using planner::LogicalOperator;

namespace {

// The query slot of a holder and the table it reads, when op holds one.
std::optional<LogicalFtsScan>* query_slot(LogicalOperator& op, const std::string** table) {
  if (auto* scan = op.get_if<planner::LogicalScanNode>()) {
    *table = &scan->table_name;
    return &scan->fts_query;
  }
  if (auto* extend = op.get_if<planner::LogicalExtend>()) {
    *table = &extend->dst_table_name;
    return &extend->fts_query;
  }
  return nullptr;
}

// A scan or extend answers for itself and its children are not visited; collect_misplaced and
// free_slot stop at the same operators, so the three agree on what they see.
bool holds_misplaced(LogicalOperator& op) {
  const std::string* table = nullptr;
  if (auto* slot = query_slot(op, &table)) return *slot && (*slot)->table_name != *table;
  for (LogicalOperator* child : op.children()) {
    if (holds_misplaced(*child)) return true;
  }
  return false;
}

void collect_misplaced(LogicalOperator& op, std::vector<LogicalFtsScan>& out) {
  const std::string* table = nullptr;
  if (auto* slot = query_slot(op, &table)) {
    if (*slot && (*slot)->table_name != *table) {
      out.push_back(std::move(**slot));
      // Moving out of an optional leaves it engaged, so without the reset the slot would still
      // count as taken.
      slot->reset();
    }
    return;
  }
  for (LogicalOperator* child : op.children()) collect_misplaced(*child, out);
}

// The first free slot, in pre-order, of a holder of `kind` reading `table`.
std::optional<LogicalFtsScan>* free_slot(LogicalOperator& op, planner::LogicalOperatorKind kind,
                                         const std::string& table) {
  const std::string* read = nullptr;
  if (auto* slot = query_slot(op, &read)) {
    // Null here ends only this branch; the caller goes on with the next sibling.
    return op.kind() == kind && !*slot && *read == table ? slot : nullptr;
  }
  for (LogicalOperator* child : op.children()) {
    if (auto* slot = free_slot(*child, kind, table)) return slot;
  }
  return nullptr;
}

}  // namespace

void fts_predicate_pushdown(LogicalOperator& op, const RuleServices&) {
  // Spares the copy of the whole tree below when nothing has to move.
  if (!holds_misplaced(op)) return;
  // Must be taken before the collection, which empties the slots it visits.
  LogicalOperator original = op;
  std::vector<LogicalFtsScan> misplaced;
  collect_misplaced(op, misplaced);
  for (LogicalFtsScan& query : misplaced) {
    const std::string table = query.table_name;
    // All queries are out by now, so two can trade places: a scan of A holding a query on B and a
    // scan of B holding one on A both find the other's slot free.
    auto* slot = free_slot(op, planner::LogicalOperatorKind::ScanNode, table);
    if (slot == nullptr) slot = free_slot(op, planner::LogicalOperatorKind::Extend, table);
    if (slot == nullptr) {
      // A condition without a place keeps the one the planner gave it, and
      // so does every other query of this operator.
      op = std::move(original);
      return;
    }
    *slot = std::move(query);
  }
}

planner::Plan fts_limit_push_down(planner::Plan plan) {
  if (plan.empty()) return plan;
  const auto* scan = plan.front().get_if<planner::LogicalScanNode>();
  // A predicate on the scan could discard some of the hits, and a search cut off at the limit
  // would then yield too few rows.
  if (scan == nullptr || !scan->fts_query || scan->predicate ||
      scan->fts_query->table_name != scan->table_name) {
    return plan;
  }
  for (size_t i = 1; i < plan.size(); ++i) {
    if (const auto* projection = plan[i].get_if<planner::LogicalProjection>()) {
      if (!projection->children.empty()) return plan;
      continue;
    }
    const auto* limit = plan[i].get_if<planner::LogicalLimit>();
    if (limit == nullptr) return plan;
    // Skipped rows must be found too: limit 10 with offset 5 needs 15 hits. A sum beyond the range
    // becomes the largest value instead of wrapping to a small one.
    const uint64_t hits = limit->limit > std::numeric_limits<uint64_t>::max() - limit->offset
                              ? std::numeric_limits<uint64_t>::max()
                              : limit->limit + limit->offset;
    // The Limit stays in the plan, as the offset still has to be applied there.
    plan.front().get_if<planner::LogicalScanNode>()->fts_query->hit_limit = hits;
    return plan;
  }
  return plan;
}

namespace {

// Whether an aggregate's result is the same for its input rows in any
// order: no group keys (whose groups come out in the order they are met)
// and no call that follows the order of its rows.
bool reads_rows_as_bag(const planner::LogicalAggregate& aggregate) {
  return aggregate.group_by.empty() && aggregate.children.empty() &&
         std::ranges::none_of(aggregate.aggregates, [](const planner::AggregateCall& call) {
           // A name that is no built-in aggregate counts as reading the order, so ranking is kept.
           const AggregateFunction* function = aggregate_of_name(call.first);
           return function == nullptr || aggregate_reads_order(function->kind);
         });
}

}  // namespace

planner::Plan fts_rank_elision(planner::Plan plan) {
  if (plan.empty()) return plan;
  auto* scan = plan.front().get_if<planner::LogicalScanNode>();
  if (scan == nullptr || !scan->fts_query || scan->fts_query->table_name != scan->table_name) {
    return plan;
  }
  for (size_t i = 1; i < plan.size(); ++i) {
    if (const auto* filter = plan[i].get_if<planner::LogicalFilter>()) {
      if (!filter->children.empty()) return plan;
      continue;
    }
    if (const auto* projection = plan[i].get_if<planner::LogicalProjection>()) {
      if (!projection->children.empty()) return plan;
      continue;
    }
    const auto* aggregate = plan[i].get_if<planner::LogicalAggregate>();
    // Any other operator ends the walk with ranking kept. A Limit is such a case, since which rows
    // it lets through depends on their order.
    if (aggregate != nullptr && reads_rows_as_bag(*aggregate)) scan->fts_query->ranked = false;
    return plan;
  }
  return plan;
}

}  // namespace ruvo::optimizer
