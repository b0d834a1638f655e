/*
 * Pins the message of each kind of catalog error, and the parts a caller can take back out of one.
 * The texts are compared whole, so a changed word, quote or capital shows up here.
 */
#include "catalog/catalog_error.h"

#include <gtest/gtest.h>

#include "base/test/text_cases.h"

namespace ruvo {
namespace {

// Column errors take the column first and the table second; persist and load failures wrap an
// inner "invalid operation" text.
TEST(CatalogErrorTexts, EveryVariant) {
  testing::expect_texts({
      {CatalogError::already_exists("t").to_string(), "already exists: t"},
      {CatalogError::not_found("t").to_string(), "not found: t"},
      {CatalogError::column_already_exists("c", "t").to_string(),
       "column 'c' already exists on table 't'"},
      {CatalogError::column_not_found("c", "t").to_string(), "column 'c' not found on table 't'"},
      {CatalogError::invalid_operation("x").to_string(), "invalid operation: x"},
      {CatalogError::persist_failed("x").to_string(),
       "Failed to persist catalog: invalid operation: x"},
      {CatalogError::load_failed("x").to_string(),
       "Failed to load persisted catalog: invalid operation: x"},
  });
}

TEST(CatalogErrorFields, KeptForCallers) {
  const auto c = CatalogError::column_not_found("c", "t");
  EXPECT_EQ(c.kind(), CatalogError::Kind::ColumnNotFound);
  EXPECT_EQ(c.first(), "c");
  EXPECT_EQ(c.second(), "t");
}

}  // namespace
}  // namespace ruvo
