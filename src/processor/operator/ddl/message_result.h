#pragma once

// The answers of the schema and utility operators: one chunk of one String
// column and one row holding a text. The text is stored inline, so it may be
// at most 255 bytes long.

#include <string_view>
#include <vector>

#include "common/data_chunk.h"
#include "processor/chunk_helpers.h"

namespace ruvo::processor {

inline constexpr std::string_view kResultColumn = "result";

// The text under "result"; a text over 255 bytes fails with the vector's
// own refusal ("Cannot store string of {} bytes: ...").
ChunksResult message_result(std::string_view text);

// The text under `column`; a text over 255 bytes is stored as the empty
// text.
std::vector<DataChunk> message_in_column(std::string_view text, std::string_view column);

}  // namespace ruvo::processor
