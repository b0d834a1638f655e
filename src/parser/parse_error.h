#pragma once

// What a failed grammar run reports, and its rendering as the multi-line
// message users see behind "Parse error: ".

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "parser/grammar_rules.h"

namespace ruvo::parser {

// The attempt record of a failed run: the furthest position at which a rule
// attempt was recorded, and the rules expected and not expected there (sorted
// by rule number, without repeats). `call_limit` is set when the run was
// ended by its call budget or depth bound instead.
struct ParseFailure {
  size_t pos = 0;
  std::vector<Rule> expected;
  std::vector<Rule> unexpected;
  bool call_limit = false;
};

// The message of a statement that could not be parsed. `message()` is the
// text without the stage prefix; `to_string()` adds "Parse error: ".
class ParseError {
 public:
  ParseError() = default;
  explicit ParseError(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }
  std::string to_string() const { return with_stage_prefix(Stage::Parse, message_); }

 private:
  std::string message_;
};

// 1-based line and column (in characters) of byte offset `pos` of `text`. A
// line feed, or a carriage return followed by a line feed, ends a line.
std::pair<size_t, size_t> line_col(std::string_view text, size_t pos);

// The message line: "unexpected …; expected …", "unexpected …", "expected …"
// or "unknown parsing error"; "call limit reached" for an ended run.
std::string failure_message(const ParseFailure& failure);

// The six-line rendering of `failure` over `text` (no trailing line feed).
std::string render_failure(std::string_view text, const ParseFailure& failure);

}  // namespace ruvo::parser
