#pragma once

// COPY TO: the rows of a query written to a CSV or Parquet file.
//
// The inner query runs as a statement of its own (no transaction, no cached
// plan); its failure is the statement's, text unchanged. The rows then go
// to a temporary file beside the target, which replaces the target only
// once it is complete: a failed export leaves an older file whole.
//
// CSV is always in the export dialect of formats/csv_writer.h (',' and '"',
// quoting only where needed), whatever options the statement carried: one
// record per row, in chunk and row order, as wide as the first chunk, with
// Null and absent cells empty. The header, when asked for and the result
// has a chunk, holds the first chunk's field names as they are, or
// default_column_names. Parquet follows formats/parquet_writer.h.
//
// Answer: the message "COPY TO '{}' completed, {} rows exported". Failures:
//   "Cannot create file '{}': {}"          the system's text
//   "CSV write error: {}", "CSV flush error: {}"
//   "Parquet export error: storage: {}"    the writer's text

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "binder/bound_statement.h"
#include "common/data_chunk.h"
#include "main/engine_error.h"
#include "main/query_result.h"
#include "parser/statement.h"

namespace ruvo::main {

class Connection;

// "column_0", "column_1", ... for `count` columns.
std::vector<std::string> default_column_names(size_t count);

// Date and the timestamp kinds.
bool temporal_type(LogicalType type);

// A cell of a column declared of a temporal type as that type's kind: an
// integer (a unit count) gets the kind, a value of another temporal kind
// becomes the same instant in the declared unit (rounded toward the past;
// kept as it is when that does not fit), so that CSV holds ISO text, which
// COPY FROM reads, and Parquet the declared unit. Other values are
// unchanged.
Value with_declared_type(Value value, LogicalType type);

// The declared types of a query's result columns (its last RETURN's items);
// empty when it has none.
std::vector<LogicalType> result_column_types(const binder::BoundQuery& query);

// Writes the chunks to the path and answers the completion message. Cells
// of columns whose `types` entry is temporal are written as such (ISO text
// in CSV, Parquet date and timestamp columns).
EngineResult<QueryResult> write_copy_to(FileIo& io, const std::string& path,
                                        parser::CopyFormat format, bool header,
                                        std::span<const DataChunk> chunks,
                                        std::span<const LogicalType> types = {});

// Runs the statement's query on the connection and writes its rows.
EngineResult<QueryResult> execute_copy_to(Connection& connection,
                                          const binder::bound::CopyTo& statement);

}  // namespace ruvo::main
