#pragma once

// Pattern planning inside the clause walk.
//
// MATCH. A clause whose edges all meet at one node may become an
// intersection: one Intersect part joining, on that node, the sub-plans of
// the edges into it (each a scan of the source and its Extend), with every
// other edge closing the pattern as an Extend to a fresh variable plus a
// Filter on identity. Otherwise the elements are walked in order: a node
// that no traversal reaches and no earlier clause bound is scanned (a
// pattern part); a single-hop edge is an Extend from its node to the next,
// a variable-length edge a RecursiveExtend (both run over the rows of the
// joined parts, so a traversal's source is always bound before it); the
// node a traversal reaches is bound by it and not scanned. A traversal into
// a node bound already (a self-loop, a cycle back, a node of an earlier
// part or clause) reaches an internal name instead, and a Filter keeps the
// rows where the two ids agree. The clause's full-text query goes to the
// first operator over its table; a query that no operator takes is
// refused.
//
// OPTIONAL MATCH closes the plan so far, which becomes the required side
// (at the start of a query, an ExpressionsScan of no variables: the one
// empty row).
// A single edge from a bound node (no WHERE follows) is an OptionalExtend
// over that side; otherwise the optional pattern is planned as a MATCH of
// its own, with its inline maps and the WHERE after it as its Filter, and
// joined to the required side on the internal ids of the variables the two
// share, left rows without a match keeping nulls.
//
// Variable-length edges without an upper bound go at most
// kMaxVariableLengthHops deep; a lower bound above the upper one is
// refused. A node or relationship written without a label is planned over
// the one table that fits it (PlanTables) or refused.

#include <cstdint>
#include <optional>
#include <string>

#include "binder/bound_clause.h"
#include "binder/bound_expression.h"
#include "planner/plan_result.h"
#include "planner/query_planner.h"

namespace ruvo::planner {

inline constexpr uint64_t kMaxVariableLengthHops = 30;

// The direction of the same relationship seen from its other end.
parser::Direction reversed(parser::Direction d);

// The clause's anonymous nodes are given their internal names in place.
PlanResult<void> plan_match(QueryPlanState& state, binder::BoundPatternClause& clause);

// A node name no query can write, unused in the statement so far: the name
// under which an operator finds a node written without a variable.
std::string anonymous_name(QueryPlanState& state);

// `where`: the condition written right after the clause, if any.
PlanResult<void> plan_optional_match(QueryPlanState& state,
                                     const binder::BoundPatternClause& clause,
                                     std::optional<binder::BoundExpression> where);

}  // namespace ruvo::planner
