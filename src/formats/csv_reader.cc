#include "formats/csv_reader.h"

#include <atomic>
#include <optional>
#include <utility>

#include "common/task_system.h"
#include "formats/csv_coercion.h"

namespace ruvo::formats {

namespace {

// Rows read at once when a file is read whole.
constexpr uint64_t kReadBatchRows = 8 * storage::ColumnBatch::kBlockRows;

}  // namespace

CsvRowReader::CsvRowReader(std::unique_ptr<FileHandle> file, std::vector<CatalogColumn> columns,
                           CsvOptions options)
    : file_(std::move(file)),
      columns_(std::move(columns)),
      options_(std::move(options)),
      records_(*file_, CsvDialect{options_.delimiter, options_.quote, options_.escape}) {
  for (const CatalogColumn& column : columns_) {
    declared_.push_back(column.nested_type.empty() ? std::nullopt
                                                   : parse_declared_type(column.nested_type));
  }
}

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

// Records as text: every field's bytes back to back, where each ends and
// whether it was quoted, record after record.
struct CsvRowReader::TextBatch {
  std::string text;
  std::vector<size_t> ends;
  std::vector<uint8_t> quoted;
  // The record number of the first record.
  uint64_t first_line = 0;
  uint64_t records = 0;

  void clear() {
    text.clear();
    ends.clear();
    quoted.clear();
    records = 0;
  }
};

Result<bool, CsvReadError> CsvRowReader::next_text(TextBatch& batch) {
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
  if (batch.records == 0) batch.first_line = line_;
  // The record's fields lie back to back already: they are taken at once.
  const size_t base = batch.text.size();
  batch.text.append(records_.fields_text());
  for (size_t i = 0; i < columns_.size(); ++i) {
    batch.ends.push_back(base + records_.field_end(i));
    batch.quoted.push_back(records_.quoted(i) ? 1 : 0);
  }
  ++batch.records;
  ++line_;
  return true;
}

Result<void, CsvReadError> CsvRowReader::type_text(const TextBatch& batch,
                                                   storage::ColumnBatch& out) const {
  const size_t columns = columns_.size();
  const std::string_view text = batch.text;
  size_t begin = 0;
  for (uint64_t r = 0; r < batch.records; ++r) {
    out.begin_row();
    for (size_t i = 0; i < columns; ++i) {
      const size_t at = r * columns + i;
      const std::string_view field = text.substr(begin, batch.ends[at] - begin);
      begin = batch.ends[at];
      std::vector<Value>& list = out.column_of_row(i);
      const LogicalType type = columns_[i].logical_type;
      if (coerce_plain_field(field, type, options_.null_string, list)) continue;
      // A quoted empty field is the empty string (or blob): the export
      // writes "" for it and leaves Null unquoted, except as the only field
      // of a record, where "" stands for Null (an empty line would be no
      // record).
      if (batch.quoted[at] && field.empty() && columns > 1 &&
          (type == LogicalType::String || type == LogicalType::Blob)) {
        storage::emplace_made(list, [&] {
          return type == LogicalType::String ? Value::make_string("") : Value::make_blob({});
        });
        continue;
      }
      if (declared_[i]) {
        // Typed by the columns' declared types once the batch is read.
        read_declared_into(field, *declared_[i], options_.null_string, list);
        continue;
      }
      RUVO_TRY(coerce_field_into(field, type,
                                 FieldPosition{batch.first_line + r, i, columns_[i].name},
                                 options_.null_string, list, columns_[i].element_type));
    }
  }
  return {};
}

Result<void, CsvReadError> CsvRowReader::read_batches(uint64_t batch_rows, const TakeBatch& take,
                                                      const PrepareBatch& prepare) {
  // Enough batches in flight for one being split, one being typed and one
  // being taken, and one more to spare.
  constexpr size_t kSlots = kBatchSlots;
  struct Slot {
    TextBatch text;
    uint64_t last_record_byte = 0;
    // The failure that ended the split after the batch's records.
    std::optional<CsvReadError> read_error;
    storage::ColumnBatch rows{0};
    std::optional<CsvReadError> type_error;
  };
  std::vector<Slot> slots(kSlots);
  if (batch_rows == 0) batch_rows = 1;
  bool ended = false;
  // Set once a batch failed to type: the batches after it are not needed.
  std::atomic<bool> typing_failed{false};
  std::optional<CsvReadError> failed;
  const auto read = [&](size_t s) {
    if (ended || typing_failed.load(std::memory_order_relaxed)) return false;
    Slot& slot = slots[s];
    slot.text.clear();
    slot.read_error.reset();
    slot.type_error.reset();
    while (slot.text.records < batch_rows) {
      auto more = next_text(slot.text);
      if (!more.ok()) slot.read_error = std::move(more).error();
      if (!more.ok() || !*more) {
        ended = true;
        break;
      }
    }
    slot.last_record_byte = records_.start_byte();
    return slot.text.records > 0 || slot.read_error.has_value();
  };
  const auto work = [&](size_t s) {
    Slot& slot = slots[s];
    slot.rows = storage::ColumnBatch(columns_.size());
    if (auto typed = type_text(slot.text, slot.rows); !typed.ok()) {
      slot.type_error = std::move(typed).error();
      typing_failed.store(true, std::memory_order_relaxed);
    } else if (prepare && slot.rows.row_count() > 0) {
      prepare(slot.rows, s);
    }
  };
  const auto take_slot = [&](size_t s) {
    Slot& slot = slots[s];
    storage::ColumnBatch rows = std::move(slot.rows);
    slot.rows = storage::ColumnBatch(0);
    if (failed) return;
    // A record that fails to type comes before the failure that ended the
    // split, which is met after the batch's last record.
    if (slot.type_error) {
      failed = std::move(slot.type_error);
    } else if (slot.read_error) {
      failed = std::move(slot.read_error);
    } else {
      take(std::move(rows), slot.last_record_byte, s);
    }
  };
  auto ran = run_pipeline(kSlots, read, work, take_slot);
  if (!ran.ok()) return make_unexpected(CsvReadError(CsvReadError::Io{std::move(ran).error()}));
  if (failed) return make_unexpected(std::move(*failed));
  return {};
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
  RUVO_TRY(reader->read_batches(
      kReadBatchRows,
      [&batch](storage::ColumnBatch&& rows, uint64_t, size_t) { batch.append(std::move(rows)); }));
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
