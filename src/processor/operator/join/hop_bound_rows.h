#pragma once

// The nodes that the input rows of a fused hop bind.

#include <arrow/api.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "common/data_chunk.h"
#include "processor/operator/join/extend.h"

namespace ruvo::processor::hop_detail {

// A bound cell without a node (a Null).
inline constexpr uint64_t kNoNode = std::numeric_limits<uint64_t>::max();

// Calls f(row, node) for each row of the chunk whose bound column holds a
// node, and with `nulls` f(row, kNoNode) for the others; false when the
// chunk has no such column.
template <typename F>
bool for_each_bound(const DataChunk& chunk, const std::string& var, bool nulls, F&& f) {
  const std::optional<size_t> bound = find_node_id_column(chunk, var);
  if (!bound || chunk.column(*bound)->type_id() != arrow::Type::INT64) return false;
  const auto& nodes = static_cast<const arrow::Int64Array&>(*chunk.column(*bound));
  const int64_t n = std::min<int64_t>(nodes.length(), static_cast<int64_t>(chunk.num_rows()));
  if (nodes.null_count() == 0) {
    const int64_t* values = nodes.raw_values();
    for (int64_t r = 0; r < n; ++r) f(static_cast<uint64_t>(r), static_cast<uint64_t>(values[r]));
    return true;
  }
  for (int64_t r = 0; r < n; ++r) {
    if (nodes.IsValid(r)) {
      f(static_cast<uint64_t>(r), static_cast<uint64_t>(nodes.Value(r)));
    } else if (nulls) {
      f(static_cast<uint64_t>(r), kNoNode);
    }
  }
  return true;
}

}  // namespace ruvo::processor::hop_detail
