#pragma once

// ORDER BY and TOP K, by the key order of key_order.h.
//
// ORDER BY keeps rows equal on every key in input order up to 10000 rows;
// larger inputs are sorted in blocks of 10000 rows (a radix pass when the
// first key is an Int64 column) merged through a binary heap. TOP K keeps
// the first limit rows after offset (K = limit + offset, saturating) with a
// binary max-heap of K + 1 entries; which of several rows equal on every key
// survive at the boundary follows from the heap's steps. Both emit 100 rows
// per chunk with the input's columns and names; keys that are not input
// columns are evaluated and left out of the output.

#include <compare>
#include <cstdint>
#include <span>
#include <vector>

#include "base/value.h"
#include "planner/logical_operator.h"
#include "processor/chunk_helpers.h"
#include "processor/execution_context.h"
#include "processor/operator/key_order.h"

namespace ruvo::processor {

inline constexpr uint64_t kSmallSortRows = 10000;
inline constexpr uint64_t kSortOutputRows = 100;

ChunksResult execute_order_by(const planner::LogicalOrderBy& order_by, std::vector<DataChunk> input,
                              OperatorContext& context);
ChunksResult execute_top_k(const planner::LogicalTopK& top_k, std::vector<DataChunk> input,
                           OperatorContext& context);

}  // namespace ruvo::processor
