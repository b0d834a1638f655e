#include "parser/parse_hint.h"

#include <algorithm>
#include <array>
#include <vector>

#include "parser/parse_error.h"

namespace ruvo::parser {
namespace {

// The words of clauses and operators, which the grammar takes in upper case
// only (type and function names are left out: they are also identifiers).
constexpr std::array<std::string_view, 56> kKeywords{
    "ALL",    "ALTER",  "ANALYZE",    "AND",      "AS",       "ASC",      "BEGIN",  "BY",
    "CALL",   "CASE",   "CHECKPOINT", "COMMIT",   "CONTAINS", "COPY",     "CREATE", "DATABASE",
    "DELETE", "DESC",   "DETACH",     "DISTINCT", "DROP",     "ELSE",     "END",    "ENDS",
    "EXISTS", "EXPORT", "FOREACH",    "FROM",     "IMPORT",   "IN",       "INDEX",  "IS",
    "KEY",    "LIMIT",  "MATCH",      "MERGE",    "NODE",     "NOT",      "ON",     "OPTIONAL",
    "OR",     "ORDER",  "PRIMARY",    "REL",      "RETURN",   "ROLLBACK", "SET",    "SKIP",
    "STARTS", "TABLE",  "THEN",       "UNION",    "UNWIND",   "WHEN",     "WHERE",  "WITH",
};

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string upper(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The keyword a word spells in another case, if it does.
std::optional<std::string> keyword_in_other_case(std::string_view word) {
  const std::string up = upper(word);
  if (up == word) return std::nullopt;
  if (std::find(kKeywords.begin(), kKeywords.end(), up) == kKeywords.end()) return std::nullopt;
  return up;
}

// The first lower-case keyword from `pos` on, or from the start when the
// failure is at the first word.
std::optional<std::string> lower_case_keyword(std::string_view text, size_t pos) {
  size_t at = pos;
  while (at < text.size() && is_blank(text[at])) ++at;
  size_t end = at;
  while (end < text.size() && is_word_byte(text[end])) ++end;
  if (end == at) return std::nullopt;
  const std::string_view word = text.substr(at, end - at);
  if (auto keyword = keyword_in_other_case(word)) {
    return "keywords are written in upper case: " + *keyword + ", not " + std::string(word);
  }
  return std::nullopt;
}

// A comma followed only by blanks up to the failure, and the failure at the
// end of the text, a closing bracket or a keyword.
bool trailing_comma(std::string_view text, size_t pos) {
  size_t before = pos;
  while (before > 0 && is_blank(text[before - 1])) --before;
  if (before == 0 || text[before - 1] != ',') return false;
  size_t at = pos;
  while (at < text.size() && is_blank(text[at])) ++at;
  if (at == text.size() || text[at] == ')' || text[at] == ']' || text[at] == '}') return true;
  size_t end = at;
  while (end < text.size() && is_word_byte(text[end])) ++end;
  const std::string up = upper(text.substr(at, end - at));
  return end > at && std::find(kKeywords.begin(), kKeywords.end(), up) != kKeywords.end();
}

// The first bracket of the text that is never closed (quoted text and
// comments aside), as its byte position.
std::optional<size_t> unclosed_bracket(std::string_view text) {
  std::vector<size_t> open;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`') {
      for (++i; i < text.size() && text[i] != c; ++i) {
        if (text[i] == '\\' && c != '`') ++i;
      }
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? text.size() : close + 1;
    } else if (c == '(' || c == '[' || c == '{') {
      open.push_back(i);
    } else if (c == ')' || c == ']' || c == '}') {
      const char opener = c == ')' ? '(' : c == ']' ? '[' : '{';
      if (open.empty() || text[open.back()] != opener)
        return std::nullopt;  // mismatched, not unclosed
      open.pop_back();
    }
  }
  if (open.empty()) return std::nullopt;
  return open.front();
}

}  // namespace

std::optional<std::string> parse_hint(std::string_view text, size_t pos) {
  pos = std::min(pos, text.size());
  if (text.substr(pos).starts_with("!=")) {
    return std::string("write <> for 'not equal to': != is not part of the language");
  }
  if (auto keyword = lower_case_keyword(text, pos)) return keyword;
  if (pos > 0 && text.substr(pos).starts_with("CALL ")) {
    return std::string("CALL stands alone as a statement: no MATCH, WITH or other clause comes "
                       "before it");
  }
  if (trailing_comma(text, pos)) {
    return std::string(
        "remove the comma before this point: a list of items takes no comma after "
        "its last item");
  }
  if (const auto open = unclosed_bracket(text)) {
    const auto [line, col] = line_col(text, *open);
    return "the '" + std::string(1, text[*open]) + "' at line " + std::to_string(line) +
           ", column " + std::to_string(col) + " is never closed";
  }
  return std::nullopt;
}

}  // namespace ruvo::parser
