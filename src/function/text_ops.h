#pragma once

// Text operations behind the string functions, shared with the other
// families that build text (list_to_string, the JSON functions). Positions
// and counts are in characters (see utf8_text.h) unless a name says bytes;
// separators and search texts match as exact byte sequences.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "function/function_result.h"

namespace ruvo {

// The largest text a string function builds; a longer result is refused
// with "{function} result is too large" instead of being allocated.
inline constexpr size_t kMaxTextResultBytes = size_t{1} << 28;

// The characters after skipping `skip` of them, at most `take` of them.
std::string_view chars_skip_take(std::string_view s, uint64_t skip,
                                 std::optional<uint64_t> take = std::nullopt);
// The last n characters (all of them when the text has fewer).
std::string_view chars_last(std::string_view s, uint64_t n);
// The text split into its characters.
std::vector<std::string_view> chars_vector(std::string_view s);

// The pieces between occurrences of `delimiter`, left to right without
// overlap, empty pieces kept. An empty delimiter occurs before every
// character and at the end: "", each character, "".
std::vector<std::string_view> split_pieces(std::string_view s, std::string_view delimiter);
// The same pieces as a List of Strings.
Value split_to_list(std::string_view s, std::string_view delimiter);

std::string string_reverse(std::string_view s);
// s written `count` times; a negative count gives the empty text. None when
// the result would exceed kMaxTextResultBytes.
std::optional<std::string> string_repeat(std::string_view s, int64_t count);
// Every non-overlapping occurrence of `from` replaced by `to`, left to
// right; an empty `from` inserts `to` before every character and at the end.
std::optional<std::string> string_replace(std::string_view s, std::string_view from,
                                          std::string_view to);

// The texts of all values joined: Null as "NULL", any other kind as the
// text a cast to STRING gives it.
std::string concat_argument_texts(Args args);
void append_value_text(std::string& out, const Value& v);

// Pads s to `length` bytes with `fill` repeated on the left or the right,
// or cuts it to `length` bytes. No cut splits a character, so the result may
// fall short of `length` by the bytes of a partial character; a negative
// length gives the empty text and an empty fill leaves s as it is.
enum class PadSide : uint8_t { Left, Right };
std::optional<std::string> pad_text(std::string_view s, int64_t length, std::string_view fill,
                                    PadSide side);

// The four-character phonetic code built from the ASCII letters of s (the
// empty text when s has none).
std::string soundex_code(std::string_view s);

// The edit distance over characters with unit costs, in two rows.
int64_t levenshtein_distance(std::string_view a, std::string_view b);

}  // namespace ruvo
