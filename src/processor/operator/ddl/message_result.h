#pragma once

// The answers of the schema and utility operators: one chunk of one String
// column and one row holding a text.

#include <string_view>
#include <vector>

#include "common/data_chunk.h"
#include "processor/chunk_helpers.h"

namespace ruvo::processor {

inline constexpr std::string_view kResultColumn = "result";

// The text under "result".
ChunksResult message_result(std::string_view text);

// The text under `column`.
std::vector<DataChunk> message_in_column(std::string_view text, std::string_view column);

}  // namespace ruvo::processor
