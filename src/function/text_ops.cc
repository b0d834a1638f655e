/*
 * Cuts, splits, joins, pads and compares texts for the string functions. Work on characters goes
 * through the utf8 helpers, which say how many bytes each character takes, while searches for a
 * delimiter or a replaced text run on bytes. Functions returning string_view hand out parts of
 * their input, so the input must outlive the result. Those returning an optional string use
 * nullopt for a result that would be too large, and leave the wording of the error to the caller.
 */
#include "function/text_ops.h"

#include <algorithm>
#include <array>

#include "formats/csv_writer.h"
#include "function/utf8_text.h"

namespace ruvo {

std::string_view chars_skip_take(std::string_view s, uint64_t skip, std::optional<uint64_t> take) {
  const size_t begin = utf8::skip_chars(s, 0, skip);
  if (!take) return s.substr(begin);
  const size_t end = utf8::skip_chars(s, begin, *take);
  return s.substr(begin, end - begin);
}

std::string_view chars_last(std::string_view s, uint64_t n) {
  if (n == 0) return {};
  // In ASCII text bytes and characters coincide, so the cut needs no counting. Other texts are
  // walked twice, once to count and once to skip the first count - n characters.
  if (utf8::is_ascii(s)) return n >= s.size() ? s : s.substr(s.size() - n);
  const size_t count = utf8::count_chars(s);
  return n >= count ? s : s.substr(utf8::skip_chars(s, 0, count - n));
}

std::vector<std::string_view> chars_vector(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < s.size();) {
    const size_t len = utf8::char_length(s, i);
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

std::vector<std::string_view> split_pieces(std::string_view s, std::string_view delimiter) {
  std::vector<std::string_view> out;
  if (delimiter.empty()) {
    out.emplace_back();
    for (std::string_view c : chars_vector(s)) out.push_back(c);
    out.emplace_back();
    return out;
  }
  size_t start = 0;
  for (size_t at; (at = s.find(delimiter, start)) != std::string_view::npos;
       start = at + delimiter.size()) {
    out.push_back(s.substr(start, at - start));
  }
  // The rest is added even when it is empty. That gives one piece for the empty text, and a final
  // empty piece when s ends with the delimiter.
  out.push_back(s.substr(start));
  return out;
}

Value split_to_list(std::string_view s, std::string_view delimiter) {
  std::vector<Value> items;
  for (std::string_view piece : split_pieces(s, delimiter)) {
    items.push_back(Value::make_string(std::string(piece)));
  }
  return Value::make_list(std::move(items));
}

std::string string_reverse(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const std::vector<std::string_view> chars = chars_vector(s);
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) out.append(*it);
  return out;
}

std::optional<std::string> string_repeat(std::string_view s, int64_t count) {
  // Must come before the limit check, which divides by s.size(). It also lets an empty text take
  // any count.
  if (count <= 0 || s.empty()) return std::string();
  // Dividing the limit avoids the overflow that size times count could cause. With two bytes in s,
  // counts up to 134217728 pass.
  if (static_cast<uint64_t>(count) > kMaxTextResultBytes / s.size()) return std::nullopt;
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) out.append(s);
  return out;
}

std::optional<std::string> string_replace(std::string_view s, std::string_view from,
                                          std::string_view to) {
  std::string out;
  if (from.empty()) {
    const std::vector<std::string_view> chars = chars_vector(s);
    // One insertion goes before each character and one at the end: "ab" with "-" needs 2 + 3 * 1 =
    // 5 bytes, "-a-b-".
    if (s.size() + (chars.size() + 1) * to.size() > kMaxTextResultBytes) return std::nullopt;
    for (std::string_view c : chars) out.append(to).append(c);
    out.append(to);
    return out;
  }
  size_t start = 0;
  // The search goes on in s behind the match, so text inserted from `to` is not searched again,
  // even if it contains `from`.
  for (size_t at; (at = s.find(from, start)) != std::string_view::npos; start = at + from.size()) {
    out.append(s.substr(start, at - start)).append(to);
    if (out.size() > kMaxTextResultBytes) return std::nullopt;
  }
  out.append(s.substr(start));
  return out;
}

void append_value_text(std::string& out, const Value& v) {
  if (v.is_null()) {
    out += "NULL";
  } else if (v.kind() == ValueKind::String) {
    out += v.as_string();
  } else {
    formats::append_csv_value_text(out, v);
  }
}

std::string concat_argument_texts(Args args) {
  std::string out;
  for (const Value& v : args) append_value_text(out, v);
  return out;
}

std::optional<std::string> pad_text(std::string_view s, int64_t length, std::string_view fill,
                                    PadSide side) {
  // Has to precede the cast to unsigned, which would turn a negative length into a huge target.
  if (length <= 0) return std::string();
  const auto target = static_cast<uint64_t>(length);
  // Steps back to the start of a character when the target falls inside one: a cut to 2 bytes in
  // "h" plus a two-byte character leaves "h".
  if (target <= s.size()) return std::string(s.substr(0, utf8::floor_boundary(s, target)));
  // An empty fill must leave here, since the loop below would add nothing and not end.
  if (fill.empty()) return std::string(s);
  if (target > kMaxTextResultBytes) return std::nullopt;
  const size_t want = target - s.size();
  std::string pad;
  // The last append may overshoot by almost one whole fill, hence the extra room.
  pad.reserve(want + fill.size());
  while (pad.size() < want) pad.append(fill);
  pad.resize(utf8::floor_boundary(pad, want));
  return side == PadSide::Left ? pad.append(s) : std::string(s).append(pad);
}

// Keeps the first letter and turns later ones into digits, dropping a digit equal to the previous
// one. "Ashcraft" gives A, 2 for s, nothing for c because h does not part them, 6 for r and 1 for
// f: A261.
std::string soundex_code(std::string_view s) {
  //                                         A B C D E F G H I J K L M N O P Q R S T U V W X Y Z
  static constexpr std::array<char, 26> kDigit = {'0', '1', '2', '3', '0', '1', '2', '0', '0',
                                                  '2', '2', '4', '5', '5', '0', '1', '2', '6',
                                                  '2', '3', '0', '1', '0', '2', '0', '2'};
  auto letter = [](char c) -> int {
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    return -1;
  };
  std::string code;
  char last = '0';
  for (char c : s) {
    const int l = letter(c);
    if (l < 0) continue;
    const char digit = kDigit[static_cast<size_t>(l)];
    if (code.empty()) {
      code += static_cast<char>('A' + l);
      // The first letter's digit counts as already written, so in "Pfister" the f, which shares
      // the digit 1 with P, adds nothing and the code is P236.
      last = digit;
      continue;
    }
    if (digit != '0' && digit != last) {
      code += digit;
      if (code.size() == 4) return code;
    }
    // A vowel sets last to '0', so the same digit may follow again: in "Tymczak" z and k are both
    // 2 but are parted by a, giving T522. H and W leave last as it was.
    if (l != 'H' - 'A' && l != 'W' - 'A') last = digit;
  }
  if (!code.empty()) code.resize(4, '0');
  return code;
}

int64_t levenshtein_distance(std::string_view a, std::string_view b) {
  auto code_points = [](std::string_view s) {
    std::vector<char32_t> out;
    for (size_t i = 0, len; i < s.size(); i += len) out.push_back(utf8::decode(s, i, len));
    return out;
  };
  const std::vector<char32_t> x = code_points(a), y = code_points(b);
  // prev holds the distances from the first i - 1 characters of a to each prefix of b, and cur
  // those for i characters. Two rows suffice because a cell needs only its left, upper and
  // upper-left neighbours.
  std::vector<int64_t> prev(y.size() + 1), cur(y.size() + 1);
  // Reaching j characters from the empty text takes j insertions.
  for (size_t j = 0; j <= y.size(); ++j) prev[j] = static_cast<int64_t>(j);
  for (size_t i = 1; i <= x.size(); ++i) {
    cur[0] = static_cast<int64_t>(i);
    for (size_t j = 1; j <= y.size(); ++j) {
      const int64_t substitute = prev[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, substitute});
    }
    std::swap(prev, cur);
  }
  // The swap after each row leaves the finished one in prev. With an empty a the loop does not
  // run, and the first row already holds the answer, the length of b.
  return prev[y.size()];
}

}  // namespace ruvo
