/*
 * Turns the errors of the CSV and Parquet readers into one-line display texts. Both to_string
 * methods visit their stored variant with one lambda per alternative, so an alternative added to
 * either variant does not compile here until it is given a text.
 */
#include "formats/import_error.h"

#include <string>

namespace ruvo::formats {

namespace {

// Brings the call operators of all the lambdas into one overload set; without the using line, a
// call would be ambiguous between the base classes.
template <typename... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets Overload{...} take its base types from the lambdas, whose types have no name to write out.
template <typename... F>
Overload(F...) -> Overload<F...>;

std::string n(uint64_t v) { return std::to_string(v); }

}  // namespace

std::string CsvReadError::to_string() const {
  return std::visit(Overload{
                        [](const Io& e) { return "IO error: " + e.message; },
                        [](const Csv& e) { return "CSV error: " + e.message; },
                        [](const TypeCoercion& e) {
                          return "Type coercion error at line " + n(e.line) + ", column " +
                                 n(e.column) + " ('" + e.column_name + "'): cannot coerce '" +
                                 e.raw_value + "' to " + e.target_type + ": " + e.reason;
                        },
                        [](const ColumnCountMismatch& e) {
                          return "Column count mismatch at line " + n(e.line) + ": expected " +
                                 n(e.expected) + " columns, got " + n(e.actual);
                        },
                    },
                    error_);
}

std::string ParquetReadError::to_string() const {
  return std::visit(Overload{
                        [](const Parquet& e) { return "Parquet error: " + e.message; },
                        [](const ColumnNotFound& e) {
                          std::string names;
                          for (size_t i = 0; i < e.available.size(); ++i) {
                            // The separator goes before each name but the first: a and b print as
                            // [a, b], and a file with no fields prints [].
                            if (i > 0) names += ", ";
                            names += e.available[i];
                          }
                          return "Column '" + e.column +
                                 "' not found in Parquet file. Available columns: [" + names + "]";
                        },
                        [](const TypeMismatch& e) {
                          return "Type mismatch for column '" + e.column + "': Parquet has " +
                                 e.file_type + ", expected " + e.expected_type;
                        },
                        [](const Conversion& e) {
                          // The row is printed as stored, counted within its batch. If the first
                          // batch held 1024 rows, row 1030 of the file, counted from zero, prints
                          // as row 6.
                          return "Conversion error for column '" + e.column + "' at row " +
                                 n(e.row) + ": " + e.reason;
                        },
                    },
                    error_);
}

}  // namespace ruvo::formats
