#include "parser/parse_entry.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "base/byte_words.h"
#include "base/utf8.h"

namespace ruvo::parser {

// Generated from the grammar: runs one rule at the state's position.
bool run_rule(Rule rule, State& s);

namespace {

// Deep enough for a few hundred nested parentheses (each costs about a dozen
// rule levels), shallow enough that the recursion stays far inside the stack
// of any thread the interpreter runs us on.
constexpr uint32_t kDepthLimit = 3000;
constexpr uint64_t kBaseCallBudget = 1'000'000;
constexpr uint64_t kCallsPerByte = 1'000;

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

bool is_layout(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The layout characters of a word without quotes and slashes, or none when
// it holds one: long stretches of plain text (a list of numbers) are counted
// a word at a time.
std::optional<size_t> plain_word_layout(const char* at) {
  namespace words = byte_words;
  const uint64_t word = words::load(at);
  if (words::any_of(word, '\'', '"', '`', '/')) return std::nullopt;
  return words::count(words::equal(word, ' ') | words::equal(word, '\t') |
                      words::equal(word, '\n') | words::equal(word, '\r'));
}

}  // namespace

size_t budgeted_length(std::string_view text) {
  size_t layout = 0;
  const size_t n = text.size();
  size_t i = 0;
  // Below this position the text is read a character at a time.
  size_t stepwise_to = 0;
  while (i < n) {
    if (i >= stepwise_to && n - i >= byte_words::kWidth) {
      if (const std::optional<size_t> plain = plain_word_layout(text.data() + i)) {
        layout += *plain;
        i += byte_words::kWidth;
        continue;
      }
      stepwise_to = i + byte_words::kWidth;
    }
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`') {
      // A quoted text or name runs to its closing quote; only quoted texts
      // know backslash escapes.
      for (++i; i < n && text[i] != c; ++i) {
        if (c != '`' && text[i] == '\\') ++i;
      }
      ++i;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      const size_t end = std::min(n, text.find('\n', i));
      layout += end - i;
      i = end;
    } else {
      if (is_layout(c)) ++layout;
      ++i;
    }
  }
  return n - layout;
}

ParseLimits statement_limits(size_t text_size) {
  ParseLimits limits;
  limits.call_limit = kBaseCallBudget + kCallsPerByte * static_cast<uint64_t>(text_size);
  limits.depth_limit = kDepthLimit;
  // No reuse of earlier attempts: a reused attempt skips the depth and call
  // accounting of the parse it stands for, so near the bounds a statement
  // would be accepted that the plain parse refuses.
  limits.replay = false;
  return limits;
}

Result<std::unique_ptr<ParseTree>, ParseFailure> parse_rule(Rule top, std::string_view text,
                                                            ParseLimits limits) {
  if (text.size() >= UINT32_MAX) {
    // Positions are kept in 32 bits; a statement of 4 GiB is refused whole.
    ParseFailure f;
    f.call_limit = true;
    return make_unexpected(std::move(f));
  }
  State state(text, limits);
  const bool ok = run_rule(top, state);
  if (ok && !state.limit_reached()) {
    const size_t count = state.token_count();
    return std::make_unique<ParseTree>(std::string(text), state.take_tokens(), count);
  }
  if (state.record_inexact()) {
    // Replayed attempts left the attempt record incomplete: parse again
    // plainly for the exact error.
    limits.replay = false;
    return parse_rule(top, text, limits);
  }
  ParseFailure f;
  f.pos = state.attempt_pos();
  f.call_limit = state.limit_reached();
  f.expected = state.expected();
  f.unexpected = state.unexpected();
  for (auto* list : {&f.expected, &f.unexpected}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  return make_unexpected(std::move(f));
}

Result<ParsedStatement, ParseError> parse_query(std::string_view text) {
  ParsedStatement out;
  std::string_view rest = trim_white_space(text);
  // Each EXPLAIN (upper case, no word boundary needed) adds a mode; the
  // first of LOGICAL and PROFILE right after it chooses the mode.
  while (starts_with(rest, "EXPLAIN")) {
    rest = trim_white_space(rest.substr(7));
    ExplainType mode = ExplainType::PhysicalPlan;
    if (starts_with(rest, "LOGICAL")) {
      mode = ExplainType::LogicalPlan;
      rest = trim_white_space(rest.substr(7));
    } else if (starts_with(rest, "PROFILE")) {
      mode = ExplainType::Profile;
      rest = trim_white_space(rest.substr(7));
    }
    out.explain.push_back(mode);
  }
  auto parsed = parse_rule(Rule::ruvo_query, rest, statement_limits(budgeted_length(rest)));
  if (!parsed.ok()) return make_unexpected(ParseError(render_failure(rest, parsed.error())));
  out.tree = std::move(parsed).value();
  return out;
}

}  // namespace ruvo::parser
