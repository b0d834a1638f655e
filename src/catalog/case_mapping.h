#pragma once

// Full Unicode case mapping of whole names (root locale): "ß" upper-cases to
// "SS", and a final sigma lower-cases to "ς". Catalog keys that the system
// treats as case-insensitive are stored under these forms (macros upper,
// type aliases, projected graphs and comments lower). Comparisons that are
// defined as ASCII-only must not use these.

#include <string>
#include <string_view>

namespace ruvo {

std::string unicode_to_upper(std::string_view text);
std::string unicode_to_lower(std::string_view text);

// ASCII-only case-insensitive equality (bytes outside A-Z/a-z compare
// exactly).
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace ruvo
