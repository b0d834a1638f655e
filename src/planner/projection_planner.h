#pragma once

// The operators of a projection tail (RETURN, and WITH at its place in the
// query), of a MERGE, the hand-over of a MATCH's full-text query to the
// scans that read its table, and the test whether a projection already
// yields an expression.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "binder/bound_clause.h"
#include "binder/bound_expression.h"
#include "parser/expression.h"
#include "planner/logical_operator.h"

namespace ruvo::planner {

// Appends, in this order: an OrderBy when a sort key is not among the
// items (not with DISTINCT); the Projection; the OrderBy if not placed yet;
// a Limit when LIMIT or SKIP is given (no LIMIT: the largest u64; no SKIP:
// 0). DISTINCT items without `aggregates` are grouped instead of projected:
// the Aggregate on the item expressions, then the Projection of
// grouped_item of each. With aggregates DISTINCT changes nothing: the rows
// are one per group already.
void plan_projection(Plan& plan, std::optional<LogicalProjection> projection,
                     std::optional<std::vector<binder::BoundSortKey>> order_by, bool distinct,
                     std::optional<uint64_t> limit, std::optional<uint64_t> skip,
                     bool aggregates = false);

// The name of the column an Aggregate gives a group key: a variable's name,
// "{variable}.{property}", else the expression's structural text.
std::string group_key_name(const parser::Expression& key);

// Whether a key is read by its own name after an Aggregate: a variable or
// a property of one.
bool read_as_named(const parser::Expression& e);

// The item a projection after an Aggregate reads for a group key: a
// variable or a property of one as it is, any other expression as the key
// column the Aggregate computed it into, under the item's name.
binder::BoundExpression grouped_item(const binder::BoundExpression& item);

// The Projection record of RETURN or WITH items, and its whole tail.
LogicalProjection projection_of(std::vector<binder::BoundExpression> items);
void plan_projection_clause(Plan& plan, binder::BoundProjection clause);

// One MergeRel for the first element with a relationship, else one Merge;
// every ON MATCH and ON CREATE item is a Set record of its own. The
// relationship's ends with a table that `bound` does not hold are new: each
// is merged first, by its properties, as a Merge of its own, so that the
// MergeRel finds both ends in its input.
Plan plan_merge(const binder::BoundMerge& merge, const std::unordered_set<std::string>& bound = {});

// Gives each ScanNode (by table_name) and Extend (by dst_table_name) of the
// tree that reads the query's table and has no query yet its own copy.
void attach_fts_query(LogicalOperator& op, const LogicalFtsScan& query);

// Whether an item yields `e`: by alias, by the alias "v.p" of a property
// access on a variable, by the bare variable of such an access, or by an
// equal expression.
bool projection_contains_expression(const std::vector<binder::BoundExpression>& items,
                                    const parser::Expression& e);

// Whether the projection's output names the key's column: an alias, or a
// variable or property the projection hands on. A computed key has no
// column of its own name after the projection (an unnamed item's column has
// an empty name), so it is read before the projection.
bool read_after_projection(const parser::Expression& key,
                           const std::vector<binder::BoundExpression>& items);

}  // namespace ruvo::planner
