#pragma once

// Quoting of text in debug forms and error texts: the text between double
// quotes, with \" \\ \t \n \r \0 escapes and \u{xx} (lowercase hex) for other
// control bytes and 0x7F. Other bytes, non-ASCII included, are copied.

#include <string>
#include <string_view>

namespace ruvo {

void append_debug_quoted(std::string& out, std::string_view s);

}  // namespace ruvo
