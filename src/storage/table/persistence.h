#pragma once

// The files of a table's persisted rows in the database directory: per
// column c a data file "col_{t}_{c}" and its metadata file
// "col_{t}_{c}.meta" (DiskColumn), and per table the overflow file
// "col_{t}.ovf" for values too large for a page, and the deletion marks
// "col_{t}.del" of rows deleted after their pages were written
// (deletion_marks.h).
//
// Overflow file, little-endian: u32 magic "OVF2", u32 column count; then per
// column in order a u32 entry count followed by its entries in ascending row
// order, each a u64 row, a u32 length and that many bytes of the value's
// codec form (not repacked); last, u32 the CRC-32 of every byte before it.
// Files written before the checksum lack the magic and the CRC-32 and are
// read unchecked. The file exists only while some value of the table is
// stored in it.
//
// The persist procedure appends each new row's values column by column
// (append_column_value), flushes each column, writes the overflow file, and
// only then writes each column's metadata, which counts the column's values
// in the overflow file: metadata never points into an overflow file that was
// not written. Nothing makes a group of these files change atomically; each
// metadata and overflow file is replaced in one step, so a failed write
// leaves the previous one whole.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/file_io.h"
#include "base/result.h"
#include "base/value.h"
#include "storage/buffer/buffer_manager.h"
#include "storage/column/disk_column.h"
#include "storage/storage_error.h"
#include "storage/table/deletion_marks.h"

namespace ruvo::storage {

// Row number -> the value's codec bytes, for one column's overflow values.
using OverflowMap = std::map<uint64_t, std::vector<uint8_t>>;

// The open files of one table.
struct TableFiles {
  std::vector<DiskColumn> columns;    // in column order
  std::vector<OverflowMap> overflow;  // one per column
  uint64_t persisted_rows = 0;        // rows the files hold
  DeletionMarks deleted = {};         // the rows its marks file deletes
  // The checksum the marks file ends with, once this process wrote the
  // file (until then unknown): a change of a few marks patches it.
  std::optional<uint32_t> marks_checksum = {};
};

namespace persistence {

// "col_{t}.ovf".
std::string overflow_file_name(uint64_t table_id);
// The first u32 of an overflow file with a checksum: "OVF2".
inline constexpr uint32_t kOverflowMagic = 0x3246564F;

// The storage error of every persist failure: Page "persistence I/O error: {}".
StorageError persist_error(const IoError& error);

// The value of `r`, or its failure as persist_error.
template <typename T>
Result<T, StorageError> or_persist_error(IoResult<T> r) {
  if (!r.ok()) return make_unexpected(persist_error(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(r).value();
  }
}

// Appends a value to a column as row `row`. A value too large for a page
// goes to the overflow map instead (replacing an earlier entry of the row)
// and the column gets a Null in its place, so the row keeps its position.
Result<void, StorageError> append_column_value(DiskColumn& column, OverflowMap& overflow,
                                               uint64_t row, const Value& value);
// The same through an appender open on the column (the values reach the
// file at the appender's finish).
Result<void, StorageError> append_column_value(DiskColumn& column, DiskColumn::Appender& appender,
                                               OverflowMap& overflow, uint64_t row,
                                               const Value& value);

// append_column_value of each of `values` in turn, as rows first_row,
// first_row + 1, ...; the first failure ends it.
Result<void, StorageError> append_column_values(DiskColumn& column, DiskColumn::Appender& appender,
                                                OverflowMap& overflow, uint64_t first_row,
                                                std::span<const Value> values);

// The same for values of `kind` given as words (row i holds
// PropertyColumn::value_of(kind, words[i]), or Null where present[i] == 0;
// none is Null when `present` is empty).
Result<void, StorageError> append_column_words(DiskColumn& column, DiskColumn::Appender& appender,
                                               OverflowMap& overflow, uint64_t first_row,
                                               ValueKind kind, std::span<const uint64_t> words,
                                               std::span<const uint8_t> present);

// Writes the overflow file from the maps, or removes it when every map is
// empty (ignoring a failure to remove).
Result<void, StorageError> write_overflow_file(uint64_t table_id,
                                               const std::vector<OverflowMap>& maps,
                                               const std::string& directory,
                                               FileIo& io = *local_file_io());

// The overflow maps of a table whose columns were loaded from their
// metadata, one per column. The file is checked whole: a file cut short,
// rows that do not increase, bytes after the last column, a count of values
// that differs from a column's metadata, an entry for a row whose value did
// not overflow, and a missing file that some column keeps values in are
// errors naming the file. Entries past a column's rows (left by a persist
// that stopped before its metadata was written) are dropped.
Result<std::vector<OverflowMap>, StorageError> read_overflow_file(
    uint64_t table_id, const std::vector<DiskColumn>& columns, const std::string& directory,
    FileIo& io = *local_file_io());

// The overflow file's bytes for the maps.
std::vector<uint8_t> overflow_file_bytes(const std::vector<OverflowMap>& maps);
// Parses overflow file bytes into maps for the first num_columns columns
// (a file of fewer columns leaves the others empty). The checksum and every
// column the file names are checked; any damage is an error.
IoResult<std::vector<OverflowMap>> parse_overflow_file(std::span<const uint8_t> bytes,
                                                       size_t num_columns);

// The value of a persisted cell: from the overflow map when it holds the row,
// else from the column. A value that cannot be read or decoded is an error
// naming the row and column; a column index past the table's persisted
// columns reads as Null.
Result<Value, StorageError> read_persisted_value(const std::vector<OverflowMap>& overflow,
                                                 std::vector<DiskColumn>& columns,
                                                 size_t column_index, uint64_t row);

// read_persisted_value of rows first .. first + count - 1, appended to
// `out`. The column is read a page at a time; a range that does not read
// whole is read again row by row, so that a failure names its row.
Result<void, StorageError> read_persisted_values(const std::vector<OverflowMap>& overflow,
                                                 std::vector<DiskColumn>& columns,
                                                 size_t column_index, uint64_t first,
                                                 uint64_t count, std::vector<Value>& out);

// Removes everything of a table's files: the buffer manager forgets the
// column files (their frames dropped unwritten), then the data, metadata and
// overflow files are removed from the directory. Failures are ignored.
void delete_table_files(uint64_t table_id, size_t num_columns, const std::string& directory,
                        LockedBufferManager& buffer_manager);

}  // namespace persistence
}  // namespace ruvo::storage
