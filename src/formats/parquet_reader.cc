/*
 * Loads a whole Parquet file into column blocks through Arrow's record batch reader. The target
 * columns are matched to schema positions and checked by type once, before any batch is read; each
 * batch is then validated and converted in slices that fit the room left in the output. Arrow
 * statuses and exceptions both come back as ParquetReadError. Conversion runs column by column, so
 * when a slice fails the batch is scanned again row by row to pick the error to report. The row
 * form is made from the finished columns.
 */
#include "formats/parquet_reader.h"

#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <parquet/arrow/reader.h>
#include <parquet/exception.h>

#include <algorithm>
#include <initializer_list>

#include "catalog/case_mapping.h"
#include "formats/arrow_cell.h"
#include "formats/arrow_file.h"
#include "formats/arrow_type_name.h"
#include "formats/buffer_pool.h"

namespace ruvo::formats {
namespace {

// The most rows a batch holds, which also bounds how much first_failure has to scan again.
constexpr int64_t kBatchRows = 1024;
constexpr int64_t kStreamBufferBytes = int64_t{1} << 20;

ParquetReadError parquet_error(std::string message) {
  return ParquetReadError(ParquetReadError::Parquet{std::move(message)});
}

// The Parquet error of a failed Arrow call: the I/O failure behind it when
// there was one, else Arrow's own text.
ParquetReadError status_error(const arrow::Status& status, const FileHandleInput& input) {
  // The input is asked first, whatever the status says, so a recorded I/O failure replaces Arrow's
  // text.
  if (input.io_error()) return parquet_error("Read error: " + input.io_error()->message);
  return parquet_error(status.message());
}

bool is_one_of(arrow::Type::type id, std::initializer_list<arrow::Type::type> ids) {
  for (arrow::Type::type candidate : ids) {
    if (candidate == id) return true;
  }
  return false;
}

// The id is tested before the cast, which is unchecked. The time zone is not compared, so zoned
// and unzoned timestamps both match.
bool is_timestamp_of(const arrow::DataType& type, arrow::TimeUnit::type unit) {
  return type.id() == arrow::Type::TIMESTAMP &&
         static_cast<const arrow::TimestampType&>(type).unit() == unit;
}

// The failure a row-by-row read of the batch meets first (the earliest row,
// then the leftmost column), for a batch known to hold one.
ParquetReadError first_failure(const arrow::RecordBatch& batch, std::span<const int> positions,
                               std::span<const CatalogColumn> columns) {
  // The order of the loops decides which error is reported. If column 0 fails at row 9 and column
  // 1 at row 2, convert_cells stops on column 0, but this scan returns the error of row 2.
  for (int64_t r = 0; r < batch.num_rows(); ++r) {
    for (size_t c = 0; c < columns.size(); ++c) {
      const arrow::Array& array = *batch.column(positions[c]);
      if (array.IsNull(r)) continue;
      auto value = convert_cell(array, r, columns[c].name, columns[c].logical_type);
      if (!value.ok()) return std::move(value).error();
    }
  }
  // Reached when no cell fails on its own in convert_cell, so the caller still gets an error.
  return parquet_error("conversion failed");
}

}  // namespace

// Judges by type alone, before any cell is read; a cell of an accepted type can still fail to
// convert later.
bool accepts_arrow_type(LogicalType type, const arrow::DataType& arrow_type) {
  using T = arrow::Type;
  const T::type id = arrow_type.id();
  switch (type) {
    case LogicalType::Bool:
      return id == T::BOOL;
    case LogicalType::Int8:
      return id == T::INT8;
    case LogicalType::Int16:
      return is_one_of(id, {T::INT8, T::INT16});
    case LogicalType::Int32:
      return is_one_of(id, {T::INT8, T::INT16, T::INT32});
    case LogicalType::Int64:
      return is_one_of(id, {T::INT8, T::INT16, T::INT32, T::INT64});
    case LogicalType::Serial:
      // Unlike Int64, Serial does not widen the narrower signed integers.
      return id == T::INT64;
    case LogicalType::UInt8:
      return id == T::UINT8;
    case LogicalType::UInt16:
      return is_one_of(id, {T::UINT8, T::UINT16});
    case LogicalType::UInt32:
      return is_one_of(id, {T::UINT8, T::UINT16, T::UINT32});
    case LogicalType::UInt64:
      return is_one_of(id, {T::UINT8, T::UINT16, T::UINT32, T::UINT64});
    case LogicalType::Float:
      return id == T::FLOAT;
    case LogicalType::Double:
      return is_one_of(id, {T::FLOAT, T::DOUBLE});
    case LogicalType::Date:
      return is_one_of(id, {T::DATE32, T::DATE64});
    case LogicalType::Timestamp:
    case LogicalType::TimestampTz:
      return is_timestamp_of(arrow_type, arrow::TimeUnit::MICRO);
    // Parquet has no second unit: files hold second timestamps as milliseconds.
    case LogicalType::TimestampSec:
      return is_timestamp_of(arrow_type, arrow::TimeUnit::SECOND) ||
             is_timestamp_of(arrow_type, arrow::TimeUnit::MILLI);
    case LogicalType::TimestampMs:
      return is_timestamp_of(arrow_type, arrow::TimeUnit::MILLI);
    case LogicalType::TimestampNs:
      return is_timestamp_of(arrow_type, arrow::TimeUnit::NANO);
    case LogicalType::Interval:
      return is_one_of(id, {T::DURATION, T::STRING, T::LARGE_STRING});
    case LogicalType::String:
      return true;
    case LogicalType::Blob:
      return is_one_of(id, {T::BINARY, T::LARGE_BINARY});
    case LogicalType::List:
      // LargeList and fixed-size lists have type ids of their own and are refused.
      return is_one_of(id, {T::LIST, T::STRING, T::LARGE_STRING});
    case LogicalType::Struct:
      return id == T::STRUCT || reads_as_text(type, arrow_type);
    // A map of text keys may be written as the struct of its keys.
    case LogicalType::Map:
      return id == T::MAP || id == T::STRUCT || reads_as_text(type, arrow_type);
    case LogicalType::Json:
    case LogicalType::UInt128:
      return reads_as_text(type, arrow_type);
    // A union is written as its text (or as text when the column holds no
    // union at all).
    case LogicalType::Union:
      return is_one_of(id, {T::STRING, T::LARGE_STRING});
    default:
      // A column of a type not listed above takes no field, so resolve_columns ends with a
      // TypeMismatch for it.
      return false;
  }
}

Result<std::vector<int>, ParquetReadError> resolve_columns(const arrow::Schema& schema,
                                                           std::span<const CatalogColumn> columns) {
  // Entry i belongs to columns[i], an order the conversion loop relies on. Two target columns
  // matching the same field both get its position.
  std::vector<int> positions;
  positions.reserve(columns.size());
  for (const CatalogColumn& column : columns) {
    int found = -1;
    for (int i = 0; i < schema.num_fields(); ++i) {
      if (ascii_iequals(schema.field(i)->name(), column.name)) {
        found = i;
        break;
      }
    }
    if (found < 0) {
      std::vector<std::string> available;
      for (const auto& field : schema.fields()) available.push_back(field->name());
      return make_unexpected(
          ParquetReadError(ParquetReadError::ColumnNotFound{column.name, std::move(available)}));
    }
    // Only the first field matching by name is checked; a later field of the same name is not
    // tried, even if its type would fit.
    const arrow::DataType& type = *schema.field(found)->type();
    if (!accepts_arrow_type(column.logical_type, type)) {
      return make_unexpected(ParquetReadError(
          ParquetReadError::TypeMismatch{column.name, arrow_type_name(type),
                                         std::string(logical_type_name(column.logical_type))}));
    }
    positions.push_back(found);
  }
  return positions;
}

Result<storage::ColumnBatch, ParquetReadError> read_parquet_columns(
    const std::string& path, const FileSystemRegistry& file_systems,
    std::span<const CatalogColumn> columns) {
  auto handle = file_systems.open_file(path);
  if (!handle.ok())
    return make_unexpected(parquet_error("Cannot open file: " + handle.error().message));
  // Shared because Arrow keeps the input while this function still needs it to look up the I/O
  // failure behind a bad status.
  auto input = std::make_shared<FileHandleInput>(std::move(handle).value());

  // Declared outside the try block because the read loop needs them, and in this order so that the
  // batch reader is destroyed before the file reader it reads through.
  std::unique_ptr<parquet::arrow::FileReader> reader;
  std::unique_ptr<arrow::RecordBatchReader> batches;
  // The Parquet library reports some failures by exception; none may pass.
  try {
    parquet::arrow::FileReaderBuilder builder;
    // Column chunks are read through a small buffer that is used again,
    // rather than each into fresh memory of its whole size.
    parquet::ReaderProperties file_properties(buffer_pool());
    file_properties.enable_buffered_stream();
    file_properties.set_buffer_size(kStreamBufferBytes);
    arrow::Status status = builder.Open(input, file_properties);
    if (!status.ok()) return make_unexpected(status_error(status, *input));
    parquet::ArrowReaderProperties properties;
    properties.set_batch_size(kBatchRows);
    // Columns are decoded on the calling thread, not spread over Arrow's thread pool.
    properties.set_use_threads(false);
    auto built = builder.memory_pool(buffer_pool())->properties(properties)->Build();
    if (!built.ok()) return make_unexpected(status_error(built.status(), *input));
    reader = std::move(built).ValueUnsafe();
    // Asks for every column, so column i of a batch is field i of the schema. Reading only a
    // subset here would mean remapping the positions from resolve_columns.
    auto made = reader->GetRecordBatchReader();
    if (!made.ok()) return make_unexpected(status_error(made.status(), *input));
    batches = std::move(made).ValueUnsafe();
  } catch (const std::exception& e) {
    return make_unexpected(parquet_error(e.what()));
  }

  // Done before the first batch, so a missing column or a refused type is an error even for a file
  // without rows.
  RUVO_ASSIGN_OR_RETURN(const std::vector<int> positions,
                        resolve_columns(*batches->schema(), columns));
  storage::ColumnBatch out(columns.size());
  while (true) {
    std::shared_ptr<arrow::RecordBatch> batch;
    try {
      arrow::Status status = batches->ReadNext(&batch);
      if (!status.ok()) return make_unexpected(status_error(status, *input));
      // A null batch with an ok status marks the end of the file. A batch of zero rows does not;
      // it just skips the slice loop below.
      if (batch == nullptr) break;
      // Arrays the reader built from a damaged file are refused before any
      // cell is read.
      status = batch->Validate();
      if (!status.ok()) return make_unexpected(status_error(status, *input));
    } catch (const std::exception& e) {
      return make_unexpected(parquet_error(e.what()));
    }
    const int64_t n = batch->num_rows();
    // The batch's rows go in column by column, a block's room at a time.
    for (int64_t first = 0; first < n;) {
      // With 1024 rows in the batch and room for 300, the first slice takes rows 0 to 299 and the
      // next starts at 300 with at most 724 left. The loop moves on only if room() is at least 1.
      const int64_t take = std::min<int64_t>(static_cast<int64_t>(out.room()), n - first);
      for (size_t c = 0; c < columns.size(); ++c) {
        auto converted = convert_cells(*batch->column(positions[c]), first, take, columns[c].name,
                                       columns[c].logical_type, out.last_block()[c]);
        // The slice's own error is dropped in favour of the earliest failing row of the batch.
        // Returning here also discards all blocks filled so far.
        if (!converted.ok()) return make_unexpected(first_failure(*batch, positions, columns));
      }
      // Counted only after every column has received the slice; until then the columns of the last
      // block differ in length.
      out.added_rows(static_cast<uint64_t>(take));
      first += take;
    }
  }
  return out;
}

Result<std::vector<Row>, ParquetReadError> read_parquet_file(
    const std::string& path, const FileSystemRegistry& file_systems,
    std::span<const CatalogColumn> columns) {
  RUVO_ASSIGN_OR_RETURN(storage::ColumnBatch batch,
                        read_parquet_columns(path, file_systems, columns));
  // Rows are made only once the whole file has been read, so a failure in the last batch yields
  // none.
  return batch.take_rows();
}

}  // namespace ruvo::formats
