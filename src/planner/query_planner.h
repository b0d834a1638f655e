#pragma once

// plan_query: a bound query to its plan, in one pass over the clauses in
// written order. Each clause sorts what it produces into the working state
// below; at the end the state is assembled in a fixed order and the RETURN
// tail appended:
//
//   the pattern (one part, or the root of the join tree over the parts),
//   the Extend operators, one Filter for the WHERE, the operators of WITH,
//   OPTIONAL MATCH and the updating clauses in clause order, the RETURN tail.
//
// WITH (like OPTIONAL MATCH and every updating clause) is a barrier: a MATCH
// or UNWIND after it starts a new segment, and the plan assembled so far
// becomes the first part of that segment's join tree, so the later pattern
// is joined on top of what the WITH projected, never planned before it.
//
// Every operator built here has cardinality 0; estimates are the
// optimizer's.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "binder/bound_clause.h"
#include "binder/bound_expression.h"
#include "planner/logical_operator.h"
#include "planner/plan_result.h"
#include "planner/plan_tables.h"

namespace ruvo::planner {

// The working state of one plan_query call.
struct QueryPlanState {
  // The plan assembled from the segments before the last barrier.
  Plan prefix;
  // Pattern parts of the current segment: scans and the other parts of
  // MATCH, UNWIND; joined at the segment's end.
  Plan parts;
  // Single-hop traversals, placed after the joined parts.
  Plan extends;
  // The WHERE conditions met while `updates` was empty, AND-ed in order.
  std::optional<binder::BoundExpression> pending_where;
  // WITH projections and their tails, later WHERE filters, OPTIONAL MATCH
  // and updating operators, in clause order.
  Plan updates;
  // The last RETURN.
  std::optional<binder::BoundProjection> return_clause;
  // Variables bound by an earlier clause; a WITH narrows them to its items.
  std::unordered_set<std::string> bound_vars;
  // The node table of each node variable whose table is known: scanned,
  // reached by a traversal into a labelled node, or written with a label.
  std::unordered_map<std::string, NodeTableRef> var_tables;
  // The node variables a variable-length walk bound whose rows may hold
  // nodes of several tables (none in `var_tables`).
  std::set<std::string> mixed_vars;
  // The relationship table of each relationship variable a single-hop
  // traversal bound.
  std::map<std::string, RelTableRef> rel_var_tables;
  // The relationship variables of variable-length traversals, by the
  // names the clauses so far give them.
  std::set<std::string> path_vars;
  // The tables the statement was bound against; never null.
  const PlanTables* tables = nullptr;
  // No clause of the query is a RETURN.
  bool no_return = false;
  // The internal names given to anonymous pattern nodes so far; each gets
  // its own, so that two anonymous nodes never share columns or a join key.
  uint32_t anonymous_nodes = 0;
  // The variable of the last write in `updates` whose output names its ids
  // "_id" (MERGE of a node, SET), and the size of `updates` just after it:
  // a SET or DELETE of that variable placed right after reads that column.
  std::string own_write_var;
  size_t own_write_end = 0;
};

// `outer`: for an EXISTS subquery run for a row of its enclosing query,
// the variables of that row. They are bound before the first clause, and
// an ExpressionsScan of them, which reads the row, is the plan's first part.
PlanResult<Plan> plan_query(binder::BoundQuery query, const PlanTables& tables,
                            std::vector<std::string> outer = {});

// The plan of the state's current segment, prefix included: parts joined,
// then extends, the pending Filter and the updates. Empties the state's
// lists.
Plan assemble_segment(QueryPlanState& state);

// ANDs a WHERE met before the first update into the state's pending one:
// several form one left-deep AND.
void add_pending_where(QueryPlanState& state, binder::BoundExpression where);

// The expression with every equality and inequality of two node (or two
// relationship) variables whose tables the plan knows made a comparison of
// their internal ids; of two different tables, the constant answer.
// Descends through the Boolean connectives and NOT.
parser::Expression compare_identities(const QueryPlanState& state, parser::Expression e);

// A list of operators as one operator: a single operator as it is,
// anything else wrapped in a Projection without expressions.
LogicalOperator as_one_operator(Plan plan);

// Room for `more` operators after those of `plan`; the capacity at least
// doubles when it grows, so that repeated calls stay linear.
void reserve_more(Plan& plan, size_t more);

}  // namespace ruvo::planner
