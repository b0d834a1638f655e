#pragma once
// The errors of the CSV and Parquet readers of the import path and their
// display texts.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace ruvo::formats {

class CsvReadError {
 public:
  // An I/O failure; `message` is the I/O error's own text.
  struct Io {
    std::string message;
  };
  // A text made by the reader ("Line {}: {}").
  struct Csv {
    std::string message;
  };
  struct TypeCoercion {
    uint64_t line = 0;
    uint64_t column = 0;
    std::string column_name;
    // The trimmed field text (lower-cased for a Bool column).
    std::string value;
    std::string target_type;
    std::string reason;
  };
  struct ColumnCountMismatch {
    uint64_t line = 0;
    uint64_t expected = 0;
    uint64_t found = 0;
  };
  using Variant = std::variant<Io, Csv, TypeCoercion, ColumnCountMismatch>;

  CsvReadError(Variant v) : error_(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  const Variant& variant() const { return error_; }
  std::string to_string() const;

 private:
  Variant error_;
};

class ParquetReadError {
 public:
  struct Parquet {
    std::string message;
  };
  // column_name is always the target column's name as the caller gave it.
  struct ColumnNotFound {
    std::string column_name;
    // Every top-level field name of the file, in schema order.
    std::vector<std::string> available;
  };
  struct TypeMismatch {
    std::string column_name;
    // The file field's type as arrow_type_name prints it ("Int64").
    std::string parquet_type;
    // The target column's logical type name ("Int32").
    std::string expected_type;
  };
  struct Conversion {
    std::string column_name;
    // The cell's position within its record batch.
    uint64_t row = 0;
    std::string message;
  };
  using Variant = std::variant<Parquet, ColumnNotFound, TypeMismatch, Conversion>;

  ParquetReadError(Variant v) : error_(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  const Variant& variant() const { return error_; }
  std::string to_string() const;

 private:
  Variant error_;
};

}  // namespace ruvo::formats
