#pragma once

// The Parquet reader of the import path: a Parquet file becomes rows of
// values for the target columns.
//
// Columns are found by name among the file's top-level fields, ignoring
// ASCII letter case (the first match in schema order wins); the file may hold
// more fields, in any order. Each column type accepts only some Arrow types
// (accepts_arrow_type); integers never mix signedness and never fill float
// columns. Rows come in file order, one value per target column; Null cells
// are Null. Any failure ends the read; no partial result is returned.

#include <arrow/type_fwd.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/result.h"
#include "base/value.h"
#include "catalog/catalog_column.h"
#include "formats/import_error.h"
#include "storage/table/column_batch.h"

namespace ruvo::formats {

using Row = std::vector<Value>;

// Whether a column of `type` takes a file field of Arrow type `arrow_type`:
//   Bool: Boolean; Int8..Int64: the signed integers no wider; Serial: Int64;
//   UInt8..UInt64: the unsigned integers no wider; Float: Float32; Double:
//   Float32, Float64; Date: Date32, Date64; Timestamp, TimestampMs,
//   TimestampNs: Timestamp of that unit, any zone; TimestampSec: second or
//   millisecond Timestamp (Parquet keeps seconds as milliseconds), any zone;
//   TimestampTz:
//   microsecond Timestamp, any zone; Interval: Duration, Utf8, LargeUtf8;
//   String: anything; Blob: Binary, LargeBinary; List: List; Struct: Struct;
//   Map: Map; every other type: nothing.
bool accepts_arrow_type(LogicalType type, const arrow::DataType& arrow_type);

// The position of each column's field in the schema, or the error of the
// first column that has none or whose field's type it does not accept.
Result<std::vector<int>, ParquetReadError> resolve_columns(const arrow::Schema& schema,
                                                           std::span<const CatalogColumn> columns);

// Every row of the file, column by column, or the first failure.
Result<storage::ColumnBatch, ParquetReadError> read_parquet_columns(
    const std::string& path, const FileSystemRegistry& file_systems,
    std::span<const CatalogColumn> columns);

// Every row of the file, or the first failure.
Result<std::vector<Row>, ParquetReadError> read_parquet_file(
    const std::string& path, const FileSystemRegistry& file_systems,
    std::span<const CatalogColumn> columns);

}  // namespace ruvo::formats
