// The planner over every statement of the binder's tests: each statement
// text found there that binds against the shared catalog is planned; the
// planner must not fail but with its own messages, and the printed forms
// of the plan must be complete.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "planner_fixture.h"

namespace ruvo::planner {
namespace {

// The string literals of a C++ source, adjacent ones joined, escapes read.
std::vector<std::string> string_literals(const std::string& source) {
  std::vector<std::string> out;
  std::string current;
  bool open = false;  // a literal ended and only white space followed
  size_t i = 0;
  while (i < source.size()) {
    const char c = source[i];
    if (c == '"' && (i == 0 || source[i - 1] != '\'')) {
      ++i;
      std::string text;
      while (i < source.size() && source[i] != '"') {
        if (source[i] == '\\' && i + 1 < source.size()) {
          const char e = source[i + 1];
          text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
          i += 2;
        } else {
          text += source[i++];
        }
      }
      ++i;
      current = open ? current + text : text;
      open = true;
      continue;
    }
    if (open && c != ' ' && c != '\n') {
      out.push_back(current);
      open = false;
    }
    ++i;
  }
  if (open) out.push_back(current);
  return out;
}

std::vector<std::string> binder_test_statements() {
  std::set<std::string> statements;
  for (const auto& entry : std::filesystem::directory_iterator(RUVO_BINDER_TEST_DIR)) {
    if (entry.path().extension() != ".cc") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    for (std::string& literal : string_literals(text.str())) {
      if (!literal.empty() && !literal.starts_with("error")) statements.insert(std::move(literal));
    }
  }
  return {statements.begin(), statements.end()};
}

bool is_planner_message(const std::string& message) {
  return message == "Cannot EXPLAIN an empty plan" ||
         message.find("vector_similarity_scan") != std::string::npos;
}

TEST(BinderStatementsTest, EveryBoundStatementPlans) {
  size_t planned = 0;
  for (const std::string& text : binder_test_statements()) {
    auto parsed = parser::parse_statement(text);
    if (!parsed.ok()) continue;  // an expected text, not a statement
    auto bound = binder::bind_statement(binder::testing::fixture_context(), std::move(*parsed));
    if (!bound.ok()) continue;
    auto plan = plan_statement(std::move(bound).value());
    if (!plan.ok()) {
      EXPECT_TRUE(is_planner_message(plan.error().to_string()))
          << text << ": " << plan.error().to_string();
      continue;
    }
    ++planned;
    for (const LogicalOperator& op : *plan) {
      const std::string line = op.to_debug_string();
      EXPECT_EQ(line.find('\n'), std::string::npos) << text;
      EXPECT_TRUE(line.starts_with(std::string(op.kind_name()) + "(")) << text;
      EXPECT_TRUE(op.to_pretty_string().starts_with(std::string(op.kind_name()) + "(\n")) << text;
    }
  }
  // The sweep found the binder's statement tables.
  EXPECT_GT(planned, 150u);
}

}  // namespace
}  // namespace ruvo::planner
