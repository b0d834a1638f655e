#include "binder/binder_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruvo::binder {
namespace {

struct TextCase {
  std::string actual;
  std::string expected;
};

TEST(BinderErrorTexts, EveryVariant) {
  const std::vector<TextCase> cases = {
      {BinderError::table_not_found("t").to_string(), "table not found: t"},
      {BinderError::column_not_found("c", "t").to_string(), "column 'c' not found in table 't'"},
      {BinderError::variable_not_in_scope("n").to_string(), "variable not in scope: n"},
      {BinderError::unknown_type("FOO").to_string(), "unknown type: FOO"},
      {BinderError::other("free text").to_string(), "free text"},
      {BinderError::other("").to_string(), ""},
      {BinderError::io("disk").to_string(), "I/O error: disk"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(BinderErrorTexts, StagePrefix) {
  EXPECT_EQ(format_bind_error(BinderError::table_not_found("t")), "Bind error: table not found: t");
}

}  // namespace
}  // namespace ruvo::binder
