#pragma once

// The optional match: every left row joined with the right rows whose key
// values all equal its own (each key, typically a shared variable's
// internal id, resolved on both sides like an equality join's operand);
// a left row without such a row is kept once with nulls for the right
// side's columns. Without keys every left row pairs with every right row.
// Rows follow the left order, and for one left row the right order.
//
// A right side without rows also gains one column of nulls for each of
// `right_variables` that neither side carries (neither the name nor
// "{name}.…"; an operator that found nothing may say so with the empty
// chunk), so that every variable of the optional pattern is bound, to
// Null, in the rows after it.

#include <set>
#include <string>
#include <vector>

#include "parser/expression.h"
#include "processor/chunk_helpers.h"
#include "processor/expression/expression_evaluator.h"

namespace ruvo::processor {

// With a `condition` (and the context to evaluate it in), a right row is
// a partner of a left row only when the two rows together meet it.
struct PairCondition {
  const parser::Expression* condition = nullptr;
  const EvalContext* eval = nullptr;
};

ChunksResult optional_match(const std::vector<parser::Expression>& join_keys,
                            std::vector<DataChunk> left, std::vector<DataChunk> right,
                            const std::set<std::string>& right_variables = {},
                            PairCondition pairs = {});

}  // namespace ruvo::processor
