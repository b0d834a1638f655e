#pragma once

// The projection family: Filter, Projection, OrderBy, TopK, Limit, Flatten,
// Unwind and Partitioner, reached through one entry. Each takes the whole
// output of the operator before it and returns a new list.
//
// Filter keeps, per input chunk, the rows its predicate accepts: the very
// same chunk when all pass, a zero-row chunk (columns and names kept) when
// none does. Projection selects input columns by name when every item is a
// variable or property access it can resolve, and evaluates the items
// otherwise; output names are the alias, a variable's name,
// "{variable}.{property}", a property name, or "" for other expressions.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "binder/bound_expression.h"
#include "planner/logical_operator.h"
#include "processor/chunk_helpers.h"
#include "processor/execution_context.h"

namespace ruvo::processor {

ChunksResult execute_projection_family(const planner::LogicalOperator& op,
                                       std::vector<DataChunk> input, OperatorContext& context);

ChunksResult execute_filter(const planner::LogicalFilter& filter, std::vector<DataChunk> input,
                            OperatorContext& context);
ChunksResult execute_projection(const planner::LogicalProjection& projection,
                                std::vector<DataChunk> input, OperatorContext& context);
ChunksResult execute_limit(const planner::LogicalLimit& limit, std::vector<DataChunk> input);
ChunksResult execute_flatten(const planner::LogicalFlatten& flatten, std::vector<DataChunk> input,
                             OperatorContext& context);
// Each partition of at most 1024 rows is the input of one run of the
// children; their outputs are appended in order.
ChunksResult execute_partitioner(const planner::LogicalPartitioner& partitioner,
                                 std::vector<DataChunk> input, OperatorContext& context);
// Every input row repeated once per element of its list, the element in a
// new last column named after the variable. A list literal of constants is
// expanded once for all rows; any other expression is evaluated per row
// (a Null gives no rows, a value that is not a list gives one).
ChunksResult execute_unwind(const planner::LogicalUnwind& unwind, std::vector<DataChunk> input,
                            OperatorContext& context);

// The input positions an expression selects, or none when it must be
// evaluated.
std::optional<std::vector<size_t>> resolve_expression_columns(
    const parser::Expression& expr, const std::vector<std::string>& field_names);

// True when a property access of a variable that is itself a column can
// only be read by the evaluator.
bool needs_property_evaluation(std::span<const binder::BoundExpression> expressions,
                               const std::vector<std::string>& field_names);

std::string projection_column_name(const std::optional<std::string>& alias,
                                   const parser::Expression& expr);
// The output name of every item, in order.
std::vector<std::string> projection_column_names(
    const std::vector<binder::BoundExpression>& expressions);
// A Projection's answer to no rows: one empty column per item, under the
// item's name, so that the result still has its columns.
DataChunk empty_projection(const planner::LogicalProjection& projection);

}  // namespace ruvo::processor
