#pragma once

// The row-wise CASE and list-predicate evaluation the expression evaluator
// calls back for its row form.
//
// CASE evaluates every branch at most once per chunk and only over the rows
// it serves: a WHEN over the rows no earlier WHEN matched, a THEN over the
// rows its WHEN matched, the ELSE over the rows nothing matched. A function
// with side effects in a branch (nextval) therefore runs once per row that
// takes the branch. The result type is that of the first THEN (the common
// type of the results when the first THEN is untyped); a value the type
// cannot hold fails the CASE. A simple CASE whose operand is null at a row
// matches no WHEN there.
//
// A list predicate evaluates its predicate once per row, over a chunk that
// holds the row's elements in a column named after the predicate variable,
// followed by the row's own columns repeated once per element, so that the
// predicate may also read the outer row. all() over an empty list is false;
// a row whose value is not a list gives false.

#include "processor/expression/eval_context.h"

namespace ruvo::processor {

class ExecutorRowRoutines final : public RowRoutines {
 public:
  EvalResult evaluate_case(const EvalContext& ctx, const parser::CaseExpr& expr,
                           const DataChunk& chunk) const override;
  EvalResult evaluate_list_predicate(const EvalContext& ctx, parser::Quantifier quantifier,
                                     const parser::Expression& list, const std::string& var_name,
                                     const parser::Expression& predicate,
                                     const DataChunk& chunk) const override;
};

}  // namespace ruvo::processor
