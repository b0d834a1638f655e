#include "formats/csv_reader.h"

#include <utility>

#include "formats/csv_coercion.h"

namespace ruvo::formats {

CsvRowReader::CsvRowReader(std::unique_ptr<FileHandle> file, std::vector<CatalogColumn> columns,
                           CsvOptions options)
    : file_(std::move(file)),
      columns_(std::move(columns)),
      options_(std::move(options)),
      records_(*file_, CsvDialect{options_.delimiter, options_.quote, options_.escape}) {}

Result<std::unique_ptr<CsvRowReader>, CsvReadError> CsvRowReader::open(
    const std::string& path, const FileSystemRegistry& file_systems,
    std::vector<CatalogColumn> columns, CsvOptions options) {
  auto file = file_systems.open_file(path);
  if (!file.ok()) return make_unexpected(CsvReadError(CsvReadError::Io{file.error().message}));
  auto reader = std::make_unique<CsvRowReader>(std::move(file).value(), std::move(columns),
                                               std::move(options));
  RUVO_TRY(reader->read_header());
  return reader;
}

Result<void, CsvReadError> CsvRowReader::read_header() {
  if (!options_.has_header) return {};
  auto more = records_.next();
  if (!more.ok()) return make_unexpected(CsvReadError(CsvReadError::Csv{std::move(more).error()}));
  // An empty file has a header of zero fields.
  const uint64_t found = *more ? records_.num_fields() : 0;
  if (found != columns_.size()) {
    return make_unexpected(
        CsvReadError(CsvReadError::ColumnCountMismatch{1, columns_.size(), found}));
  }
  line_ = 2;
  return {};
}

template <typename Begin, typename ListOf>
Result<bool, CsvReadError> CsvRowReader::read_next(Begin&& begin, ListOf&& list_of) {
  auto more = records_.next();
  if (!more.ok()) {
    return make_unexpected(CsvReadError(
        CsvReadError::Csv{"Line " + std::to_string(line_) + ": " + std::move(more).error()}));
  }
  if (!*more) return false;
  if (records_.num_fields() != columns_.size()) {
    return make_unexpected(CsvReadError(
        CsvReadError::ColumnCountMismatch{line_, columns_.size(), records_.num_fields()}));
  }
  begin();
  for (size_t i = 0; i < columns_.size(); ++i) {
    std::vector<Value>& list = list_of(i);
    const std::string_view text = records_.field(i);
    const LogicalType type = columns_[i].logical_type;
    if (coerce_plain_field(text, type, options_.null_string, list)) continue;
    // A quoted empty field is the empty string (or blob): the export
    // writes "" for it and leaves Null unquoted, except as the only field
    // of a record, where "" stands for Null (an empty line would be no
    // record).
    if (records_.quoted(i) && text.empty() && records_.num_fields() > 1 &&
        (type == LogicalType::String || type == LogicalType::Blob)) {
      storage::emplace_made(list, [&] {
        return type == LogicalType::String ? Value::make_string("") : Value::make_blob({});
      });
      continue;
    }
    RUVO_TRY(coerce_field_into(text, type, FieldPosition{line_, i, columns_[i].name},
                               options_.null_string, list, columns_[i].element_type));
  }
  ++line_;
  return true;
}

Result<bool, CsvReadError> CsvRowReader::next(Row& row) {
  return read_next(
      [&] {
        row.clear();
        row.reserve(columns_.size());
      },
      [&](size_t) -> std::vector<Value>& { return row; });
}

Result<bool, CsvReadError> CsvRowReader::next_into(storage::ColumnBatch& batch) {
  return read_next(
      [&] { batch.begin_row(); },
      [&](size_t column) -> std::vector<Value>& { return batch.column_of_row(column); });
}

Result<storage::ColumnBatch, CsvReadError> read_csv_columns(const std::string& path,
                                                            const FileSystemRegistry& file_systems,
                                                            std::span<const CatalogColumn> columns,
                                                            const CsvOptions& options) {
  RUVO_ASSIGN_OR_RETURN(
      auto reader,
      CsvRowReader::open(path, file_systems,
                         std::vector<CatalogColumn>(columns.begin(), columns.end()), options));
  storage::ColumnBatch batch(columns.size());
  while (true) {
    RUVO_ASSIGN_OR_RETURN(const bool more, reader->next_into(batch));
    if (!more) break;
  }
  return batch;
}

Result<std::vector<Row>, CsvReadError> read_csv_file(const std::string& path,
                                                     const FileSystemRegistry& file_systems,
                                                     std::span<const CatalogColumn> columns,
                                                     const CsvOptions& options) {
  RUVO_ASSIGN_OR_RETURN(storage::ColumnBatch batch,
                        read_csv_columns(path, file_systems, columns, options));
  return batch.take_rows();
}

}  // namespace ruvo::formats
