#include "formats/parquet_writer.h"

#include <arrow/record_batch.h>
#include <arrow/table.h>
#include <arrow/type.h>
#include <parquet/arrow/writer.h>
#include <parquet/exception.h>
#include <parquet/properties.h>

#include <algorithm>
#include <cstring>

#include "formats/arrow_file.h"
#include "formats/arrow_type_name.h"
#include "formats/buffer_pool.h"
#include "formats/export_columns.h"
#include "formats/replacing_file.h"
#include "storage/storage_error.h"

namespace ruvo::formats {
namespace {

Unexpected<StorageError> failure(std::string message) {
  return make_unexpected(StorageError::reader(std::move(message)));
}

// The rows of an export without rows: one empty column per name, of its
// stored column's type or else Utf8.
Result<std::shared_ptr<arrow::RecordBatch>, StorageError> empty_batch(
    const std::vector<std::string>& names, std::span<const CatalogColumn> stored) {
  if (names.empty()) {
    return failure(
        "Failed to create empty RecordBatch: a batch without rows needs at least one column");
  }
  arrow::FieldVector fields;
  arrow::ArrayVector arrays;
  for (size_t c = 0; c < names.size(); ++c) {
    std::shared_ptr<arrow::DataType> type;
    if (c < stored.size()) type = stored_column_type(stored[c]);
    if (type == nullptr) type = arrow::utf8();
    fields.push_back(arrow::field(names[c], type, true));
    auto empty = arrow::MakeEmptyArray(type, buffer_pool());
    if (!empty.ok())
      return failure("Failed to create empty RecordBatch: " + empty.status().message());
    arrays.push_back(std::move(empty).ValueUnsafe());
  }
  return arrow::RecordBatch::Make(arrow::schema(fields), 0, arrays);
}

// Column `c` as one array per part with rows: a part's own array where the
// column takes it whole, else the part's values appended one by one.
Result<arrow::ArrayVector, StorageError> column_pieces(const ExportInput& input, size_t c,
                                                       ColumnBuilder& column) {
  arrow::ArrayVector pieces;
  const Value null;
  Value scratch;
  for (size_t part = 0; part < input.num_parts(); ++part) {
    const uint64_t rows = input.num_rows(part);
    if (rows == 0) continue;
    if (std::shared_ptr<arrow::Array> own = input.column_array(part, c);
        own != nullptr && takes_whole(column, *own)) {
      pieces.push_back(std::move(own));
      continue;
    }
    if (auto done = column.builder->Reserve(static_cast<int64_t>(rows)); !done.ok()) {
      return failure("Failed to create RecordBatch: " + done.message());
    }
    for (uint64_t row = 0; row < rows; ++row) {
      const Value* v = input.cell(part, c, row, scratch);
      append_value(column, v != nullptr ? *v : null);
    }
    std::shared_ptr<arrow::Array> array;
    if (auto done = column.builder->Finish(&array); !done.ok()) {
      return failure("Failed to create RecordBatch: " + done.message());
    }
    pieces.push_back(std::move(array));
  }
  return pieces;
}

// The rows of an export with rows, as a table whose columns are the parts'
// pieces (no cell is copied where a part lends its array whole).
Result<std::shared_ptr<arrow::Table>, StorageError> build_table(
    const ExportInput& input, const std::vector<std::string>& names,
    std::span<const PhysicalType> types, std::span<const CatalogColumn> stored) {
  const size_t num_columns =
      std::max(names.size(), input.num_parts() > 0 ? input.num_columns(0) : size_t{0});
  const auto column_name = [&](size_t c) {
    return c < names.size() ? names[c] : "column_" + std::to_string(c);
  };
  arrow::FieldVector fields;
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  for (size_t c = 0; c < num_columns; ++c) {
    std::optional<ColumnBuilder> column = column_builder(c, input, types, stored);
    if (!column)
      return failure("Failed to create RecordBatch: no builder for column '" + column_name(c) +
                     "'");
    RUVO_ASSIGN_OR_RETURN(arrow::ArrayVector pieces, column_pieces(input, c, *column));
    if (column->refused) {
      return failure("Failed to create RecordBatch: column '" + column_name(c) + "' of type " +
                     arrow_type_name(*column->type) + " cannot hold a " +
                     std::string(value_kind_name(*column->refused)) + " value");
    }
    if (c < names.size()) fields.push_back(arrow::field(names[c], column->type, true));
    columns.push_back(std::make_shared<arrow::ChunkedArray>(std::move(pieces), column->type));
  }
  if (fields.size() != columns.size()) {
    return failure("Failed to create RecordBatch: " + std::to_string(fields.size()) +
                   " column names for " + std::to_string(columns.size()) + " columns");
  }
  return arrow::Table::Make(arrow::schema(fields), std::move(columns),
                            static_cast<int64_t>(input.total_rows()));
}

// Whether a fixed-width column's values are so nearly all distinct that the
// dictionary of its first row group would outgrow the dictionary page, at
// which the writer gives the dictionary up and goes on in plain encoding.
// Such a column is written plain from the start, which spares the writer
// the dictionary's hash table (a table as large as the page allows) and
// holding the chunk's pages until the dictionary is done. Evenly spaced
// values of the first row group are compared: a column with a repeat among
// more than one in a hundred of them keeps its dictionary.
bool mostly_distinct(const arrow::ChunkedArray& column, int64_t rows_per_group,
                     int64_t dictionary_limit) {
  int width = 0;
  switch (column.type()->id()) {
    case arrow::Type::INT64:
    case arrow::Type::UINT64:
    case arrow::Type::DOUBLE:
    case arrow::Type::TIMESTAMP:
      width = 8;
      break;
    case arrow::Type::INT32:
    case arrow::Type::UINT32:
    case arrow::Type::FLOAT:
    case arrow::Type::DATE32:
      width = 4;
      break;
    default:
      return false;
  }
  const int64_t rows = std::min(column.length(), rows_per_group);
  // A dictionary of every row's value would still fit its page.
  if (rows * width <= dictionary_limit) return false;
  constexpr int64_t kSamples = 4096;
  std::vector<uint64_t> sampled;
  sampled.reserve(kSamples);
  int64_t chunk_start = 0;
  int chunk = 0;
  for (int64_t k = 0; k < kSamples; ++k) {
    const int64_t row = k * rows / kSamples;
    while (row >= chunk_start + column.chunk(chunk)->length()) {
      chunk_start += column.chunk(chunk)->length();
      ++chunk;
    }
    const arrow::ArrayData& data = *column.chunk(chunk)->data();
    const int64_t at = row - chunk_start;
    if (data.IsNull(at)) continue;
    uint64_t bits = 0;
    std::memcpy(&bits, data.GetValues<uint8_t>(1, (data.offset + at) * width), width);
    sampled.push_back(bits);
  }
  if (static_cast<int64_t>(sampled.size()) < kSamples / 2) return false;
  std::sort(sampled.begin(), sampled.end());
  const auto distinct =
      static_cast<size_t>(std::unique(sampled.begin(), sampled.end()) - sampled.begin());
  return (sampled.size() - distinct) * 100 <= sampled.size();
}

// The library's default writer settings, with plain encoding for the
// columns whose dictionary it would give up.
std::shared_ptr<parquet::WriterProperties> writer_properties(const arrow::Table& table) {
  const std::shared_ptr<parquet::WriterProperties> defaults = parquet::default_writer_properties();
  parquet::WriterProperties::Builder builder;
  builder.memory_pool(buffer_pool());
  for (int c = 0; c < table.num_columns(); ++c) {
    if (mostly_distinct(*table.column(c), defaults->max_row_group_length(),
                        defaults->dictionary_pagesize_limit())) {
      builder.disable_dictionary(table.schema()->field(c)->name());
    }
  }
  return builder.build();
}

// Writes the file at `path` through a Parquet writer for `schema`, which
// `write` fills; the file replaces the target only once it is complete.
template <typename Write>
Result<void, StorageError> write_file(FileIo& io, const std::string& path,
                                      const arrow::Schema& schema,
                                      std::shared_ptr<parquet::WriterProperties> properties,
                                      Write&& write) {
  auto file = ReplacingFile::create(io, path);
  if (!file.ok()) {
    return failure("Cannot create file '" + path + "': " + file.error().os_text());
  }
  auto sink = std::make_shared<OpenFileOutput>(file->file());
  // The Parquet library reports some failures by exception; none may pass.
  try {
    // The Arrow schema goes into the file's metadata, so that units Parquet
    // has no type of its own for (second timestamps) read back as written.
    auto writer = parquet::arrow::FileWriter::Open(
        schema, buffer_pool(), sink, std::move(properties),
        parquet::ArrowWriterProperties::Builder().store_schema()->build());
    if (!writer.ok())
      return failure("Failed to create Parquet writer: " + writer.status().message());
    if (arrow::Status st = write(**writer); !st.ok()) {
      return failure("Failed to write batch: " + st.message());
    }
    if (auto st = (*writer)->Close(); !st.ok()) {
      return failure("Failed to close Parquet writer: " + st.message());
    }
  } catch (const std::exception& e) {
    return failure(std::string("Failed to write batch: ") + e.what());
  }
  if (auto done = file->commit(); !done.ok()) {
    return failure("Failed to close Parquet writer: " + done.error().message);
  }
  return {};
}

}  // namespace

std::vector<std::string> export_column_names(const ExportInput& input) {
  std::vector<std::string> names;
  if (input.num_parts() == 0) return names;
  const std::vector<std::string>& fields = input.field_names(0);
  if (fields.empty()) {
    for (size_t c = 0; c < input.num_columns(0); ++c)
      names.push_back("column_" + std::to_string(c));
    return names;
  }
  for (const std::string& field : fields) {
    const size_t dot = field.rfind('.');
    names.push_back(dot == std::string::npos ? field : field.substr(dot + 1));
  }
  return names;
}

Result<void, StorageError> write_parquet_file(
    FileIo& io, const std::string& path, const ExportInput& input,
    const std::optional<std::vector<std::string>>& column_names,
    const std::optional<std::vector<PhysicalType>>& column_types,
    std::span<const CatalogColumn> stored_columns) {
  const std::vector<std::string> names = column_names ? *column_names : export_column_names(input);
  const std::span<const PhysicalType> types =
      column_types ? std::span<const PhysicalType>(*column_types) : std::span<const PhysicalType>();
  if (input.total_rows() == 0) {
    RUVO_ASSIGN_OR_RETURN(const std::shared_ptr<arrow::RecordBatch> batch, empty_batch(names, stored_columns));
    return write_batch_file(io, path, *batch);
  }
  RUVO_ASSIGN_OR_RETURN(const std::shared_ptr<arrow::Table> table,
                        build_table(input, names, types, stored_columns));
  // Row groups of the library's default length, each written out column by
  // column as it is encoded.
  return write_file(io, path, *table->schema(), writer_properties(*table),
                    [&](parquet::arrow::FileWriter& writer) {
                      return writer.WriteTable(
                          *table, parquet::default_writer_properties()->max_row_group_length());
                    });
}

Result<void, StorageError> write_batch_file(FileIo& io, const std::string& path,
                                            const arrow::RecordBatch& batch) {
  return write_file(
      io, path, *batch.schema(),
      parquet::WriterProperties::Builder().memory_pool(buffer_pool())->build(),
      [&](parquet::arrow::FileWriter& writer) { return writer.WriteRecordBatch(batch); });
}

}  // namespace ruvo::formats
