/*
 * Pins the exact wording of binder errors and the stage prefix put before them, so a changed
 * message shows up here as a plain text difference.
 */
#include "binder/binder_error.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/test/text_cases.h"

namespace ruvo::binder {
namespace {

TEST(BinderErrorTexts, EveryVariant) {
  // Texts made with other() come through unchanged, even an empty one, while io() puts "I/O error:
  // " before its detail.
  testing::expect_texts({
      {BinderError::table_not_found("t").to_string(), "table not found: t"},
      {BinderError::column_not_found("c", "t").to_string(), "column 'c' not found in table 't'"},
      {BinderError::variable_not_in_scope("n").to_string(), "variable not in scope: n"},
      {BinderError::unknown_type("FOO").to_string(), "unknown type: FOO"},
      {BinderError::other("free text").to_string(), "free text"},
      {BinderError::other("").to_string(), ""},
      {BinderError::io("disk").to_string(), "I/O error: disk"},
  });
}

TEST(BinderErrorTexts, StagePrefix) {
  EXPECT_EQ(with_stage_prefix(Stage::Bind, BinderError::table_not_found("t").to_string()),
            "Bind error: table not found: t");
}

}  // namespace
}  // namespace ruvo::binder
