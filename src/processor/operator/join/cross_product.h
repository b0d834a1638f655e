#pragma once

// The cross product: every left row paired with every right row, left row
// major (output row k pairs left row k / nR with right row k % nR, rows
// numbered across the chunks of their side), as one chunk of the left
// side's columns followed by the right side's.
//
// With a limit hint only the first min(hint, total) rows are made. Without
// one, a total above the process-wide cap fails; the cap comes from
// RUVO_MAX_CROSS_ROWS ("+"? then decimal digits, fitting 64 bits), read once
// at the first capped product, else kDefaultMaxCrossRows.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "processor/chunk_helpers.h"

namespace ruvo::processor {

inline constexpr uint64_t kDefaultMaxCrossRows = 100000;

// A row cap read from an environment variable's text: an optional '+' and
// decimal digits forming a 64-bit number; null or any other text gives
// `fallback`.
uint64_t parse_row_cap(const char* text, uint64_t fallback);
// The cap a RUVO_MAX_CROSS_ROWS text gives (null: unset).
uint64_t parse_max_cross_rows(const char* text);
// The process-wide cap, fixed at the first call.
uint64_t max_cross_rows();

// left_rows x right_rows (saturating), or the refusal of a product above
// the cap. An OPTIONAL MATCH without a shared variable pairs its sides as a
// cross product does and is held to the same cap.
Result<uint64_t, ExecutionError> capped_cross_rows(uint64_t left_rows, uint64_t right_rows);

ChunksResult cross_product(std::vector<DataChunk> left, std::vector<DataChunk> right,
                           std::optional<uint64_t> limit_hint);

}  // namespace ruvo::processor
