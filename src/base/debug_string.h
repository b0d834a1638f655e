#pragma once

// Quoting of text in debug forms and error texts: the text between double
// quotes, with \" \\ \t \n \r \0 escapes and \u{xx} (lowercase hex, no
// leading zeros) for the other control characters: the bytes below 0x20,
// 0x7F, and the C1 controls U+0080 to U+009F. Every other byte, the rest of
// non-ASCII text included, is copied as it is.

#include <string>
#include <string_view>

namespace ruvo {

void append_debug_quoted(std::string& out, std::string_view s);

}  // namespace ruvo
