/*
 * Turns the failure record of a grammar run into the text a user reads: position, source line,
 * caret and reason. render_failure drives the rest: line_col numbers the position, line_of cuts
 * out its line, and failure_message words the reason, with a line from parse_hint when it has one.
 * parse_hint itself calls line_col to place an unclosed bracket.
 */
#include "parser/parse_error.h"

#include "parser/parse_hint.h"
#include "parser/peg_runtime.h"

namespace ruvo::parser {

namespace {

std::string list_rules(const std::vector<Rule>& rules) {
  std::string out;
  const size_t n = rules.size();
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) {
      if (n == 2) {
        out += " or ";
      } else if (i == n - 1) {
        out += ", or ";
      } else {
        out += ", ";
      }
    }
    out += rule_name(rules[i]);
  }
  return out;
}

// The line holding `pos`: from after the last line feed before it up to and
// including the first line feed at or after it.
std::string_view line_of(std::string_view text, size_t pos) {
  if (text.empty()) return text;
  size_t start = 0;
  if (pos > 0) {
    const size_t nl = text.rfind('\n', pos - 1);
    if (nl != std::string_view::npos) start = nl + 1;
  }
  size_t end;
  if (pos + 1 == text.size()) {
    end = text.size();
  } else {
    const size_t nl = text.find('\n', pos);
    end = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  return text.substr(start, end - start);
}

}  // namespace

std::pair<size_t, size_t> line_col(std::string_view text, size_t pos) {
  size_t line = 1;
  size_t col = 1;
  size_t i = 0;
  while (i < pos) {
    const char c = text[i];
    // The pair is one break only when both bytes lie before `pos`: in "a\r\nb", offset 3 gives
    // 2:1, but offset 2 gives 1:3, the carriage return counting as a column.
    if (c == '\r' && i + 1 < pos && text[i + 1] == '\n') {
      ++line;
      col = 1;
      i += 2;
    } else if (c == '\n') {
      ++line;
      col = 1;
      ++i;
    } else {
      ++col;
      i += State::utf8_length(text, i);
    }
  }
  return {line, col};
}

std::string failure_message(const ParseFailure& f) {
  // Tested first, as an ended run can carry rule lists too.
  if (f.call_limit) return "call limit reached";
  if (!f.unexpected.empty() && !f.expected.empty()) {
    return "unexpected " + list_rules(f.unexpected) + "; expected " + list_rules(f.expected);
  }
  if (!f.unexpected.empty()) return "unexpected " + list_rules(f.unexpected);
  if (!f.expected.empty()) return "expected " + list_rules(f.expected);
  return "unknown parsing error";
}

std::string render_failure(std::string_view text, const ParseFailure& f) {
  // line_col indexes the text up to this offset, so it must not exceed the size.
  const size_t pos = f.pos > text.size() ? text.size() : f.pos;
  const auto [line_no, col] = line_col(text, pos);

  const std::string_view raw = line_of(text, pos);
  const bool on_break = pos < text.size() && (text[pos] == '\n' || text[pos] == '\r');
  std::string line;
  // Break characters are dropped unless the failure is at one; then they show as visible signs the
  // caret can point at.
  for (char c : raw) {
    if (c == '\r' || c == '\n') {
      if (on_break) line += c == '\r' ? "\u240d" : "\u240a";
    } else {
      line += c;
    }
  }

  std::string underline;
  size_t taken = 0;
  // Pads col - 1 characters, two for column 3; repeated tabs keep the caret aligned at any tab
  // width.
  for (size_t i = 0; i < line.size() && taken + 1 < col; i += State::utf8_length(line, i)) {
    underline += line[i] == '\t' ? '\t' : ' ';
    ++taken;
  }
  underline += "^---";

  const std::string l = std::to_string(line_no);
  const std::string s(l.size(), ' ');
  std::string out;
  out += s + "--> " + l + ":" + std::to_string(col) + "\n";
  out += s + " |\n";
  out += l + " | " + line + "\n";
  out += s + " | " + underline + "\n";
  out += s + " |\n";
  out += s + " = " + failure_message(f);
  if (!f.call_limit) {
    // The line feed goes before the hint, so the text never ends in one.
    if (const auto hint = parse_hint(text, pos)) out += "\n" + s + " = hint: " + *hint;
  }
  return out;
}

}  // namespace ruvo::parser
