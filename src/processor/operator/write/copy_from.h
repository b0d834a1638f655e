#pragma once

// COPY FROM: the rows of a CSV, TSV or Parquet file loaded into a node or
// relationship table in one batch.
//
// The reader is chosen by the extension of the path's last component,
// lower-cased (copy_file_kind). The target's columns, in table order, type
// the file's fields; a relationship table's file starts with the columns
// "from" and "to", typed by the primary-key type of the source and
// destination node table (Int64 for a table without a key, or one the store
// does not hold), whose values name the endpoints by key.
//
// The whole file is read before anything is written, and for a relationship
// table every endpoint key is resolved first, so a failing read, key or
// batch leaves the table, the statement's log records and its undo entries
// as they were. On success every row gets one insert log record and one
// undo entry, in file order, numbered from the table's row (edge) count
// before the batch.
//
// Result: one chunk of one unnamed Int64 column and one row, the number of
// rows read. Failures (ExecutionError::other):
//   "Unsupported file type: .{} (supported: .csv, .tsv, .parquet)"
//   "CSV read error: {}", "Parquet read error: {}"
//   "Table '{}' not found in storage catalog"
//   "Batch insert error: {}", "Batch insert rel error: {}"
//   "COPY rel: source node with PK {} not found in table '{}'" (and
//   "destination"), the key in its debug form
//   "VFS not initialized in processor", "Storage not initialized in processor"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/enum_table.h"
#include "base/result.h"
#include "common/data_chunk.h"
#include "formats/csv_reader.h"
#include "parser/statement.h"
#include "processor/execution_error.h"
#include "processor/operator_run.h"

namespace ruvo::processor {

enum class CopyFileKind : uint8_t { Csv, Tsv, Parquet };

// The extension each kind is chosen by, in the order the refusal lists them.
inline constexpr auto kCopyFileKinds = make_enum_table<CopyFileKind>({
    {CopyFileKind::Csv, "csv"},
    {CopyFileKind::Tsv, "tsv"},
    {CopyFileKind::Parquet, "parquet"},
});
constexpr const auto& enum_table(CopyFileKind) { return kCopyFileKinds; }

// The text after the last '.' of the path's last component, lower-cased;
// none when there is no last component (or it is ".."), when the component
// has no '.' after its first byte, or when that text is not UTF-8.
std::optional<std::string> copy_file_extension(std::string_view path);

// The reader kind of the path, or the unsupported-file-type failure.
Result<CopyFileKind, ExecutionError> copy_file_kind(std::string_view path);

// The CSV settings of the COPY options (a TSV's delimiter is a tab unless a
// delimiter option is given). Names are looked up exactly as written:
//   has_header  "HEADER", "header"               "true" in any letter case
//   delimiter   "DELIM", "delim", "DELIMITER"    default ','
//   quote       "QUOTE", "quote"                 default '"'
//   escape      "ESCAPE", "escape"               default '\\'
//   null_string "NULL", "null"                   the whole value, default ""
// A character setting is the low byte of the value's first code point; an
// empty value gives the default.
formats::CsvOptions copy_csv_options(const parser::OptionMap& options, CopyFileKind kind);

// The CopyFrom operator, with the plan executor's routine signature; the
// input is not read.
ChunksResult run_copy_from(const OperatorRun& run, std::vector<DataChunk> input);

}  // namespace ruvo::processor
