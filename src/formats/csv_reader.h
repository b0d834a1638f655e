#pragma once

// The CSV (and TSV) reader of the import path: a delimited text file becomes
// rows of values typed by the target columns.
//
// Fields are matched to columns by position; the header, when there is one,
// is read and its field count checked but its names are not used. A record
// with another field count than there are columns is refused, never padded
// or cut. Line numbers in messages count records (the header is line 1), not
// physical lines. Any failure ends the read; no partial result is returned.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/result.h"
#include "base/value.h"
#include "catalog/catalog_column.h"
#include "catalog/declared_type.h"
#include "formats/csv_record_reader.h"
#include "formats/import_error.h"
#include "storage/table/column_batch.h"

namespace ruvo::formats {

// Filled completely by the caller; the reader has no defaults of its own.
struct CsvOptions {
  // A field whose trimmed text equals it reads as Null; may be empty. A
  // quoted empty field of a String column in a record of several fields is
  // the empty string all the same.
  std::string null_string;
  bool has_header = true;
  char delimiter = ',';
  char quote = '"';
  char escape = '\\';
};

using Row = std::vector<Value>;

// Reads a file a batch of rows at a time, for callers that insert as they read.
class CsvRowReader {
 public:
  // Opens the file and reads and checks the header.
  static Result<std::unique_ptr<CsvRowReader>, CsvReadError> open(
      const std::string& path, const FileSystemRegistry& file_systems,
      std::vector<CatalogColumn> columns, CsvOptions options);

  // Batches are split, typed, prepared and taken in one of this many slots.
  static constexpr size_t kBatchSlots = 4;
  // Reads the rest of the file a batch of at most `batch_rows` rows at a
  // time and hands each batch to take, in file order, with the byte at
  // which its last record starts and its slot (below kBatchSlots). The
  // text of the next batch is split on one thread while the batches before
  // it are typed and taken on others (the data-parallel pool). `prepare`,
  // when given, runs on the pool for each batch of rows once it is typed,
  // with its slot, before the batch is taken: the work a caller does on a batch
  // without depending on the batches before it. A slot goes to the next
  // batch only after take returned for the one before. Returns the first
  // failure in file order, the one reading row by row meets: the batch that
  // holds it and every batch after it are not taken.
  using TakeBatch =
      std::function<void(storage::ColumnBatch&&, uint64_t last_record_byte, size_t slot)>;
  using PrepareBatch = std::function<void(storage::ColumnBatch&, size_t slot)>;
  Result<void, CsvReadError> read_batches(uint64_t batch_rows, const TakeBatch& take,
                                          const PrepareBatch& prepare = {});
  // Where in the file the record read last starts (0 before the first).
  uint64_t record_start_byte() const { return records_.start_byte(); }

  CsvRowReader(std::unique_ptr<FileHandle> file, std::vector<CatalogColumn> columns,
               CsvOptions options);

 private:
  struct TextBatch;

  Result<void, CsvReadError> read_header();
  // Appends the next record's fields to the batch: true when there is one,
  // false at the end of the file.
  Result<bool, CsvReadError> next_text(TextBatch& batch);
  // The values of the batch's records, typed by the columns, as rows of
  // `out`; the first failure in row and column order.
  Result<void, CsvReadError> type_text(const TextBatch& batch, storage::ColumnBatch& out) const;

  std::unique_ptr<FileHandle> file_;
  std::vector<CatalogColumn> columns_;
  // Each column's nested_type read into its tree, where it has one.
  std::vector<std::optional<DeclaredType>> declared_;
  CsvOptions options_;
  CsvRecordReader records_;
  // The record number of the next data record (the header is line 1).
  uint64_t line_ = 1;
};

// Every row of the file, column by column, or the first failure.
Result<storage::ColumnBatch, CsvReadError> read_csv_columns(const std::string& path,
                                                            const FileSystemRegistry& file_systems,
                                                            std::span<const CatalogColumn> columns,
                                                            const CsvOptions& options);

// Every row of the file, or the first failure.
Result<std::vector<Row>, CsvReadError> read_csv_file(const std::string& path,
                                                     const FileSystemRegistry& file_systems,
                                                     std::span<const CatalogColumn> columns,
                                                     const CsvOptions& options);

}  // namespace ruvo::formats
