#pragma once

// Table-function calls inside a plan. The function is looked up in the
// statement's function registry (lower-cased name); of the registered
// kinds only the vector similarity scan can run here: its arguments are
// written as constants in the call and reduced to values, the first vector
// index of the named table is chosen, and the scan's rows are the answer.

#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "parser/expression.h"
#include "planner/logical_operator.h"
#include "processor/chunk_helpers.h"
#include "processor/execution_context.h"

namespace ruvo::processor {

inline constexpr std::string_view kVectorSimilarityScan = "vector_similarity_scan";

// The value of a constant (a negated number included) or of a list of
// constants; none for any other expression, a list with an element that is
// not constant included.
std::optional<Value> expression_constant_value(const parser::Expression& expr);

// The TableFunctionCall operator: "Cannot execute table function '{}': no
// function registry available", "Table function '{}' not found", "Table
// function '{}' cannot be executed dynamically (no callback)", "Custom table
// function '{}' has no registered handler", or the scan's answer.
ChunksResult execute_table_function_call(const planner::LogicalTableFunctionCall& call,
                                         const ExecutionContext& context);

// vector_similarity_scan(table, column, query vector, top_k): the argument
// checks in order, then the scan of the table's first vector index (the
// column does not choose the index).
ChunksResult execute_vector_similarity_table_function(const ExecutionContext& context,
                                                      const std::vector<parser::Expression>& args);

}  // namespace ruvo::processor
