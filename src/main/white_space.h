#pragma once

// Unicode White_Space in UTF-8 text: the statement road trims it from both
// ends of a statement, and the plan-cache key collapses its runs.

#include <cstddef>
#include <string_view>

namespace ruvo::main {

// The byte length of the white-space character that starts at `pos`, or 0
// when the character there is not white space.
size_t white_space_length(std::string_view text, size_t pos);

// The text without white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace ruvo::main
