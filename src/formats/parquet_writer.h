#pragma once

// The Parquet writer of exports: the rows of an export become one table,
// written with the Parquet library's default settings in row groups of its
// default length, each column of a row group encoded straight to a file that
// replaces the target only once it is complete (ReplacingFile). A part's
// column that the input lends as an array of the column's type is taken
// whole (export_columns.h, takes_whole); other cells are read as values.
//
// Column names, in this order of preference: the names given; the first
// part's field names with everything up to their last '.' removed
// ("n.name" -> "name"); "column_{}" for each column of the first part; none.
// An export with rows has as many columns as names or first-part columns,
// whichever is more, typed and filled as export_columns.h says; an export
// without rows writes one empty column per name, of its stored column's
// type where `stored_columns` gives one (the columns of a table, by
// position), else Utf8.
//
// Failures are StorageError::reader with these texts:
//   "Failed to create RecordBatch: {}"        names and columns disagree, or
//                                             a column did not take a value
//   "Failed to create empty RecordBatch: {}"  no rows and no names
//   "Cannot create file '{}': {}"             the system's text
//   "Failed to create Parquet writer: {}", "Failed to write batch: {}",
//   "Failed to close Parquet writer: {}"      the library's or system's text

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_io.h"
#include "base/physical_type.h"
#include "base/result.h"
#include "catalog/catalog_column.h"
#include "formats/export_input.h"
#include "storage/storage_error.h"

namespace arrow {
class RecordBatch;
}

namespace ruvo::formats {

Result<void, StorageError> write_parquet_file(
    FileIo& io, const std::string& path, const ExportInput& input,
    const std::optional<std::vector<std::string>>& column_names,
    const std::optional<std::vector<PhysicalType>>& column_types,
    std::span<const CatalogColumn> stored_columns = {});

// The names an export without given names takes.
std::vector<std::string> export_column_names(const ExportInput& input);

// Writes one record batch as a new file at path.
Result<void, StorageError> write_batch_file(FileIo& io, const std::string& path,
                                            const arrow::RecordBatch& batch);

}  // namespace ruvo::formats
