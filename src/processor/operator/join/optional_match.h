#pragma once

// The optional match: every left row joined with the right rows whose key
// values all equal its own (each key, typically a shared variable's
// internal id, resolved on both sides like an equality join's operand);
// a left row without such a row is kept once with nulls for the right
// side's columns. Without keys every left row pairs with every right row.
// Rows follow the left order, and for one left row the right order.

#include <vector>

#include "parser/expression.h"
#include "processor/chunk_helpers.h"

namespace ruvo::processor {

ChunksResult optional_match(const std::vector<parser::Expression>& join_keys,
                            std::vector<DataChunk> left, std::vector<DataChunk> right);

}  // namespace ruvo::processor
