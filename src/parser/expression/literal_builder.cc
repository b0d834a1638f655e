/*
 * Turns the text of literal pairs into constants. build_literal chooses by rule, sending quoted
 * text through decode_string_literal and numbers through read_number_literal, which trims the text
 * and wraps the reader's reason in a fuller message. The read_* functions give the bare reason, so
 * callers can word their own errors.
 */
#include "parser/expression/literal_builder.h"

#include "base/number_text.h"
#include "parser/parse_entry.h"

namespace ruvo::parser {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the first argument is folded, so the second must be passed in lower case.
bool iequals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::string decode_string_literal(std::string_view text) {
  if (!text.empty() && (text.front() == '\'' || text.front() == '"')) text.remove_prefix(1);
  // Emptiness is tested again because a text of one quote character is already used up by the line
  // above.
  if (!text.empty() && (text.back() == '\'' || text.back() == '"')) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  // Start of the text not yet copied; plain stretches are appended whole. For a\nb, the backslash
  // at 1 flushes "a", a newline is added, run becomes 3 and the final append adds "b".
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash in last place has nothing to escape and goes out with the final append.
    if (text[i] != '\\' || i + 1 == text.size()) continue;
    char resolved = 0;
    switch (text[i + 1]) {
      case '\\':
        resolved = '\\';
        break;
      case 'n':
        resolved = '\n';
        break;
      case 'r':
        resolved = '\r';
        break;
      case 't':
        resolved = '\t';
        break;
      case '"':
        resolved = '"';
        break;
      case '\'':
        resolved = '\'';
        break;
      default:
        // Kept as written with the character after it (a whole UTF-8
        // sequence, whose bytes are never a backslash).
        ++i;
        // run stays where it is, so the backslash and its follower are copied with the next
        // stretch.
        continue;
    }
    out.append(text.substr(run, i - run));
    out.push_back(resolved);
    ++i;
    run = i + 1;
  }
  out.append(text.substr(run));
  return out;
}

Result<int64_t, std::string_view> read_int64(std::string_view text) {
  return read_decimal_integer<int64_t>(text);
}

Result<uint64_t, std::string_view> read_uint64(std::string_view text) {
  return read_decimal_integer<uint64_t>(text);
}

Result<double, std::string_view> read_f64(std::string_view text) { return read_decimal_f64(text); }

BuildResult<Literal> read_number_literal(Rule rule, std::string_view text) {
  auto number_error = [&](std::string_view kind, std::string_view reason) {
    return build_error(std::string(kind) + ": " + std::string(reason) + " (for string '" +
                       std::string(text) + "')");
  };
  if (rule == Rule::integer) {
    // Only the reader sees the trimmed text; the message quotes the text as it was passed in.
    auto v = read_int64(trim_white_space(text));
    if (!v.ok()) return number_error("Int", v.error());
    return Literal::integer(*v);
  }
  // Every rule other than integer lands here, so callers must pass only number rules.
  auto v = read_f64(trim_white_space(text));
  if (!v.ok()) return number_error("Float", v.error());
  return Literal::floating(*v);
}

BuildResult<Expression> build_literal(const Pair& pair) {
  switch (pair.rule()) {
    case Rule::string:
      return Expression::constant(Literal::string(decode_string_literal(pair.text())));
    case Rule::integer:
    case Rule::float_: {
      RUVO_ASSIGN_OR_RETURN(Literal value, read_number_literal(pair.rule(), pair.text()));
      return Expression::constant(std::move(value));
    }
    case Rule::boolean_literal:
      // Any spelling other than "true", in whatever letter case, yields false.
      return Expression::constant(Literal::boolean(iequals(pair.text(), "true")));
    case Rule::null_literal:
      return Expression::constant(Literal::null());
    default:
      return build_error("Unknown literal: " + std::string(pair.name()));
  }
}

}  // namespace ruvo::parser
