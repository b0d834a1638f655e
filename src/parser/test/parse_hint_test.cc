/*
 * Runs query texts through parse_query, cuts the hint out of each error message and compares it
 * with the exact wording expected. The table also holds errors that must carry no hint and one
 * query that parses, so a hint given too eagerly fails as well.
 */
#include "parser/parse_hint.h"

#include <gtest/gtest.h>

#include "parser/parse_entry.h"

namespace ruvo::parser {
namespace {

// The hint line that ends a parse error, or "" when it has none.
std::string hint_of(const std::string& text) {
  auto parsed = parse_query(text);
  // A distinct word for success keeps an accepted query from passing as an error without a hint,
  // which gives "".
  if (parsed.ok()) return "parsed";
  const std::string& message = parsed.error().message();
  const size_t at = message.find(" = hint: ");
  // The marker is 9 characters long with its spaces, so the hint's own text starts at at + 9.
  return at == std::string::npos ? "" : message.substr(at + 9);
}

TEST(ParseHints, CommonMistakesAreNamed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"match (a:P) RETURN a", "keywords are written in upper case: MATCH, not match"},
      {"MATCH (a:P) where a.x = 1 RETURN a",
       "keywords are written in upper case: WHERE, not where"},
      {"MATCH (a:P) Return a", "keywords are written in upper case: RETURN, not Return"},
      {"MATCH (a:P) WHERE a.x != 1 RETURN a",
       "write <> for 'not equal to': != is not part of the language"},
      {"MATCH (a:P) RETURN a.x,",
       "remove the comma before this point: a list of items takes no comma after its last item"},
      {"UNWIND [1, 2,] AS x RETURN x",
       "remove the comma before this point: a list of items takes no comma after its last item"},
      {"MATCH (a:P RETURN a", "the '(' at line 1, column 7 is never closed"},
      {"RETURN [1, 2", "the '[' at line 1, column 8 is never closed"},
      {"MATCH (a:P) WITH a CALL show_tables() RETURN *",
       "CALL stands alone as a statement: no MATCH, WITH or other clause comes before it"},
      // No hint where none of them is the cause.
      {"MATCH (a:P) RETURN a.x +", ""},
      {"RETURN '(' +", ""},
      {"MATCH (a:P) RETURN a", "parsed"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(hint_of(text), want) << text;
}

}  // namespace
}  // namespace ruvo::parser
