#pragma once

// The expression evaluator: a parse-tree expression computed over every row
// of a chunk at once. Names are resolved against the chunk's field names at
// evaluation time, every time; nothing is cached between calls.
//
// Two forms share the work:
//   - evaluate(), the columnar form, gives a TypedArray. Constants, columns
//     and properties found by name are whole columns (a named column is the
//     chunk's own array); arithmetic, comparison and boolean operators run
//     as column kernels and, when a kernel refuses its columns, as the
//     registered operator function row by row over the columns already
//     computed.
//   - evaluate_to_vector(), the row form, gives a ValueVector, value by
//     value. It serves the kinds without a columnar form (parameters,
//     EXISTS, CASE, list predicates) and the operands of the row forms.
//
// Function calls run the registered function once a row: a row with a Null
// argument is Null without a call (except for the functions that receive
// Nulls); a row whose call fails is Null, unless every row ends Null, when
// the first failure's message fails the call. An integer overflow always
// fails the call.
//
// Every error is an ExecutionError whose text is the message alone.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/data_chunk.h"
#include "parser/expression.h"
#include "processor/expression/eval_context.h"
#include "processor/expression/typed_array.h"
#include "processor/execution_error.h"

namespace ruvo::processor {

ArrayResult evaluate(const EvalContext& ctx, const parser::Expression& expr,
                     const DataChunk& chunk);

EvalResult evaluate_to_vector(const EvalContext& ctx, const parser::Expression& expr,
                              const DataChunk& chunk);

// IN and NOT IN: a Bool vector, null where the left value is Null, or where
// no element equals it (kind and payload) and some element is Null.
EvalResult evaluate_in_list(const EvalContext& ctx, parser::BinaryOperator op,
                            const parser::Expression& left, const parser::Expression& right,
                            const DataChunk& chunk);

// A call of a registered scalar function with its arguments computed as
// columns. Without arguments the function runs once per row of the chunk.
ArrayResult evaluate_function_call(const EvalContext& ctx, std::string_view name,
                                   std::span<const parser::Expression> args,
                                   const DataChunk& chunk);

// The row form of a binary operator: the operator's registered function
// (IN and NOT IN: evaluate_in_list) over the operands' row values.
EvalResult evaluate_binary_by_name(const EvalContext& ctx, parser::BinaryOperator op,
                                   const parser::Expression& left,
                                   const parser::Expression& right, const DataChunk& chunk);

// NOT, negation and the null tests as columns.
ArrayResult evaluate_unary(const EvalContext& ctx, parser::UnaryOperator op,
                           const parser::Expression& operand, const DataChunk& chunk);

// The row form of a call: list_filter, list_transform and list_reduce with
// a lambda, nextval and currval through the sequence callback, and every
// other registered function over its arguments' row values.
EvalResult evaluate_named_function(const EvalContext& ctx, std::string_view name,
                                   std::span<const parser::Expression> args,
                                   const DataChunk& chunk);

}  // namespace ruvo::processor
