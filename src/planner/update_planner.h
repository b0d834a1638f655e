#pragma once

// The updating clauses inside the clause walk; each appends its operators
// to `updates` in written order:
//   DELETE   one Delete per item, DETACH on each;
//   SET      one Set per (table, table id, node or not), groups in order of
//            first appearance, items in written order; it counts the rows
//            it changed when the query returns nothing;
//   CREATE   every CreateNode of the clause, then its CreateRels in written
//            order, so that both ends of a relationship exist before it;
//   MERGE    the Merge or MergeRel of plan_merge;
//   FOREACH  one Foreach holding the plan of each nested statement; the
//            first nested statement that fails to plan fails the query with
//            its own error.
// Created variables are bound from then on.

#include <vector>

#include "binder/bound_clause.h"
#include "planner/plan_result.h"
#include "planner/query_planner.h"

namespace ruvo::planner {

PlanResult<void> plan_updating_clause(QueryPlanState& state, binder::BoundClause& clause);

// A CREATE statement of several parts: a CreateNode for each node the
// statement introduces (with a table, and once per variable), then a
// CreateRel for each relationship, in written order.
Plan plan_create_items(std::vector<binder::CreateItem> items);

}  // namespace ruvo::planner
