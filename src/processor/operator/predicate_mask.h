#pragma once

// Predicate masks: one yes or no per row of a chunk.
//
// With an evaluation context the predicate runs through the expression
// evaluator: a Bool result keeps the rows where it is true (null is no),
// any other result keeps the rows where it is not null. Without one the
// predicate is evaluated row by row by evaluate_row, which knows only
// constants, column references, comparisons, the Boolean connectives and
// the four unary operators; its result decides by truthiness.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "common/data_chunk.h"
#include "parser/expression.h"
#include "processor/expression/eval_context.h"
#include "processor/execution_error.h"

namespace ruvo::processor {

Result<std::vector<bool>, ExecutionError> evaluate_predicate_mask(
    const parser::Expression& predicate, const DataChunk& chunk, const EvalContext* ctx);

// The row result: none stands for unknown (a null cell), distinct from the
// Null value of a NULL literal.
std::optional<Value> evaluate_row(const parser::Expression& expr, const DataChunk& chunk,
                                  uint64_t row);

// The column a variable or property access names: a decimal name ("2",
// "+2") is a position; otherwise the first field of that name; a property
// access matches "{variable}.{property}" or the bare property, and falls back
// to a decimal variable's position. The position may lie beyond the columns.
std::optional<size_t> column_index_for_expression(const parser::Expression& expr,
                                                  const std::vector<std::string>& field_names);

}  // namespace ruvo::processor
