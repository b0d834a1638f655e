// The CSV reader on arbitrary bytes. Input layout: one byte of options (bit 0
// a header, bits 1-2 the delimiter, bits 3-4 the escape, bit 5 the null string
// "NA", bits 6-7 a batch size of 1 to 4 rows), one byte giving the column
// count (1 to 8), one byte per column choosing its type, and the rest as the
// file. No crash, every row has one value per column, a read in small
// batches and the whole-file reader agree (rows and the failure), and every
// value writes as export text.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/csv_reader.h"
#include "formats/csv_writer.h"
#include "fuzz_check.h"
#include "memory_file.h"

namespace {

using namespace ruvo;

constexpr LogicalType kTypes[] = {
    LogicalType::String,      LogicalType::Int64,        LogicalType::Int8,
    LogicalType::UInt16,      LogicalType::Double,       LogicalType::Float,
    LogicalType::Bool,        LogicalType::Date,         LogicalType::Timestamp,
    LogicalType::TimestampNs, LogicalType::TimestampSec, LogicalType::Interval,
    LogicalType::Blob,        LogicalType::List,         LogicalType::Map,
    LogicalType::Struct,
};
constexpr char kDelimiters[] = {',', '\t', ';', '"'};
constexpr char kEscapes[] = {'\\', '"', ',', '\''};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const size_t num_columns = 1 + data[1] % 8;
  if (size < 2 + num_columns) return 0;
  std::vector<CatalogColumn> columns;
  for (size_t i = 0; i < num_columns; ++i) {
    columns.push_back(
        make_catalog_column("c" + std::to_string(i), kTypes[data[2 + i] % std::size(kTypes)]));
  }
  const formats::CsvOptions options{(flags & 32) ? "NA" : "", (flags & 1) != 0,
                                    kDelimiters[(flags >> 1) & 3], '"', kEscapes[(flags >> 3) & 3]};
  const auto registry =
      fuzzing::memory_registry(std::span(data + 2 + num_columns, size - 2 - num_columns));
  const std::string path(fuzzing::kMemoryPath);

  auto whole = formats::read_csv_file(path, *registry, columns, options);
  auto reader = formats::CsvRowReader::open(path, *registry, columns, options);
  std::vector<formats::Row> rows;
  bool failed = !reader.ok();
  if (reader.ok()) {
    const uint64_t batch_rows = 1 + (flags >> 6);
    auto read =
        (*reader)->read_batches(batch_rows, [&](storage::ColumnBatch&& batch, uint64_t, size_t) {
          RUVO_FUZZ_CHECK(batch.row_count() <= batch_rows);
          for (std::vector<Value>& row : batch.take_rows()) {
            RUVO_FUZZ_CHECK(row.size() == num_columns);
            rows.push_back(std::move(row));
          }
        });
    if (!read.ok()) {
      failed = true;
      RUVO_FUZZ_CHECK(!whole.ok() && whole.error().to_string() == read.error().to_string());
    }
  }
  RUVO_FUZZ_CHECK(whole.ok() == !failed);
  if (!whole.ok()) return 0;
  // Compared by debug text, under which a NaN equals itself.
  RUVO_FUZZ_CHECK(whole->size() == rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < num_columns; ++c) {
      RUVO_FUZZ_CHECK((*whole)[r][c].to_debug_string() == rows[r][c].to_debug_string());
    }
  }
  std::string out;
  for (const formats::Row& row : rows) {
    std::vector<std::string> texts;
    for (const Value& v : row) {
      texts.emplace_back();
      formats::append_csv_value_text(texts.back(), v);
    }
    const std::vector<std::string_view> fields(texts.begin(), texts.end());
    formats::append_csv_record(out, fields);
  }
  return 0;
}
