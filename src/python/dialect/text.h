#pragma once

// Text helpers of the client-dialect translator. They look at statement text
// only (no parsing) and keep no state. Names and texts are written into
// statements by main/parameter_literal.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "python/dialect/translate_error.h"

namespace ruvo::python::dialect {

// The full Unicode upper-cased copy of a text, with the byte offset in the
// original of the character that produced each byte. Upper-casing may
// change byte lengths (ß becomes SS, ı becomes I), so positions found in the
// copy are carried back through original_offset. With a limit, only the
// first `max_chars` characters are upper-cased: enough to test a prefix of
// that many bytes, as each character gives at least one byte.
class UpperText {
 public:
  explicit UpperText(std::string_view text, size_t max_chars = SIZE_MAX);
  const std::string& text() const { return upper_; }
  // The original offset of the character behind upper byte `at`; for `at`
  // at or past the end, the offset where the copied characters end (the
  // original's length when all were copied).
  size_t original_offset(size_t at) const;

 private:
  std::string upper_;
  std::vector<size_t> origin_;
  size_t covered_ = 0;
};

// True when `upper` begins with `keyword` followed by the end or one of the
// ASCII white-space bytes tab, line feed, form feed, carriage return, space.
bool starts_with_keyword(std::string_view upper, std::string_view keyword);

// The text after a keyword that starts_with_keyword accepted on the
// upper-cased `text`, leading white space removed; nullopt when it does not.
std::optional<std::string_view> after_keyword(std::string_view text, std::string_view keyword);

struct Identifier {
  std::string name;
  std::string_view rest;
};
// Splits a leading name off `text` (leading white space removed first): a
// backtick-quoted name (without the backticks, each doubled backtick inside
// read as one), a run of ASCII letters, digits, '_' and '-' that
// begins with a letter or '_', or else the whole text.
Identifier take_identifier(std::string_view text);

// Cuts `text` at commas at nesting depth 0 outside quotes. Parentheses,
// brackets and braces all nest, so a list or map literal stays one piece.
std::vector<std::string_view> split_arguments(std::string_view text);

// The position of the parenthesis that closes the one at `open`, skipping
// quoted stretches; nullopt when the text ends first.
std::optional<size_t> find_matching_paren(std::string_view text, size_t open);

// The trimmed text without one pair of enclosing quotes (', " or `).
std::string_view strip_quotes(std::string_view text);

// The position of the first match of Unicode white space, "DEFAULT" (any
// case) and a Unicode word boundary, or nullopt.
std::optional<size_t> find_default_clause(std::string_view text);

// The length of a fixed-size numeric array type such as FLOAT[384]
// (white space already removed), or nullopt.
std::optional<uint64_t> array_dimension(std::string_view type);

bool is_ascii_space(char c);

// `c` with an ASCII lower-case letter made upper-case.
char ascii_upper(char c);

}  // namespace ruvo::python::dialect
