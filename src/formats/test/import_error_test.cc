// Display texts of the import readers' errors.

#include "formats/import_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruvo::formats {
namespace {

// Wraps a sample of each error alternative used here in its reader's error type and compares the
// complete to_string() result, so a change in wording, punctuation or field order shows up as a
// failed comparison.
TEST(ImportError, DisplayTexts) {
  using Csv = CsvReadError;
  using Pq = ParquetReadError;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {Csv(Csv::Io{"No such file or directory (os error 2)"}).to_string(),
       "IO error: No such file or directory (os error 2)"},
      {Csv(Csv::Csv{"Line 3: unterminated quote"}).to_string(),
       "CSV error: Line 3: unterminated quote"},
      {Csv(Csv::TypeCoercion{4, 2, "age", "", "INT64", "empty"}).to_string(),
       "Type coercion error at line 4, column 2 ('age'): cannot coerce '' to INT64: empty"},
      {Csv(Csv::ColumnCountMismatch{7, 3, 2}).to_string(),
       "Column count mismatch at line 7: expected 3 columns, got 2"},
      {Pq(Pq::Parquet{"bad footer"}).to_string(), "Parquet error: bad footer"},
      {Pq(Pq::ColumnNotFound{"id", {"a", "b"}}).to_string(),
       "Column 'id' not found in Parquet file. Available columns: [a, b]"},
      {Pq(Pq::ColumnNotFound{"id", {}}).to_string(),
       "Column 'id' not found in Parquet file. Available columns: []"},
      {Pq(Pq::TypeMismatch{"x", "BYTE_ARRAY", "INT64"}).to_string(),
       "Type mismatch for column 'x': Parquet has BYTE_ARRAY, expected INT64"},
      {Pq(Pq::Conversion{"x", 12, "overflow"}).to_string(),
       "Conversion error for column 'x' at row 12: overflow"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace ruvo::formats
