/*
 * Lays out a one-line printed form over several lines in a single pass from left to right. The
 * nesting depth is the only state carried between characters, and it sets the indent after each
 * line break.
 */
#include "planner/pretty_form.h"

namespace ruvo::planner {

namespace {

char closer_of(char c) {
  switch (c) {
    case '{':
      return '}';
    case '(':
      return ')';
    case '[':
      return ']';
    default:
      return 0;
  }
}

bool is_closer(char c) { return c == '}' || c == ')' || c == ']'; }

}  // namespace

std::string pretty_form(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  size_t depth = 0;
  auto newline = [&] {
    out += '\n';
    out.append(depth * 4, ' ');
  };
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      // Copy the quoted text through its closing quote.
      out += c;
      ++i;
      while (i < s.size() && s[i] != '"') {
        // Copying the backslash together with the character after it keeps an escaped quote from
        // ending the text.
        if (s[i] == '\\' && i + 1 < s.size()) out += s[i++];
        out += s[i++];
      }
      if (i < s.size()) out += s[i++];
      continue;
    }
    if (const char close = closer_of(c); close != 0) {
      // "{}", "[]", "()": empty, kept; "{  }" cannot occur (no record is
      // without fields).
      if (i + 1 < s.size() && s[i + 1] == close) {
        out += c;
        out += close;
        i += 2;
        continue;
      }
      out += c;
      ++depth;
      newline();
      ++i;
      if (c == '{' && i < s.size() && s[i] == ' ') ++i;  // "Record { a"
      continue;
    }
    if (c == ' ' && i + 1 < s.size() && s[i + 1] == '}' && depth > 0) {
      ++i;  // "a }": the space before a record's closing brace
      continue;
    }
    // The depth drops before the line break so that the bracket lines up with its container. A
    // closer at depth 0 is copied plainly, which keeps the unsigned depth from wrapping.
    if (is_closer(c) && depth > 0) {
      out += ',';
      --depth;
      newline();
      out += c;
      ++i;
      continue;
    }
    if (c == ',' && depth > 0 && i + 1 < s.size() && s[i + 1] == ' ') {
      out += ',';
      newline();
      i += 2;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace ruvo::planner
