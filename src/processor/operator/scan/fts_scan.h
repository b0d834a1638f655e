#pragma once

// The full-text scan: one query against a full-text index of a node table,
// answered as one chunk ("doc_id" Int64, "score" Double), one row per
// matching live row, best score first (or, unranked, in row order).
//
// The index lives in "<database dir>/fts/<index name>"; its "meta.json"
// marks it as created. The index name must be one plain path component, and
// the index directory, links resolved, must lie directly in the database's
// "fts" directory: no name or link leads the scan to open anything else.
// The opened index is registered in the table store under its name and
// reused by later scans. The index holds what was committed; its hits are
// read as the statement reads rows (node_rows_as_read): a hit is dropped
// when its row is beyond the table, deleted, or no longer holds a String in
// the indexed column as the statement reads it, and a row another running
// transaction changed or deleted is kept by the value it had.
//
// An unranked scan spares that check when it provably drops nothing: the
// index's handle keeps a record, for one revision of the index and one
// state of the table (the write count of its shard), of whether every
// document's row is live with a String in the column as stored, found by
// the table's statistics alone, or row by row once the hits checked one by
// one add up to the documents. It holds for a statement that reads those
// rows as stored: no other running transaction changed one in place and
// the statement sees every transaction whose insertion records name one.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_io.h"
#include "base/result.h"
#include "common/data_chunk.h"
#include "processor/execution_error.h"
#include "processor/operator/scan/scan_context.h"
#include "storage/table/storage_manager.h"

namespace ruvo::processor {

struct FtsScanOp {
  std::string index_name;
  // Words to look for, analysed as the indexed column was.
  std::string query_string;
  std::string table_name;
  std::string column_name;
  std::shared_ptr<storage::StorageManager> storage;
  // Reads the index's "meta.json" and resolves its directory.
  std::shared_ptr<FileIo> io = local_file_io();
  // At most this many hits, the best (none: every hit). Hits dropped as
  // stale do not count: fewer than the limit means there are no more.
  std::optional<uint64_t> hit_limit{};
  // Whether the hits come best first with their scores; otherwise every hit
  // comes in row order, unweighted, with score 0 (for a statement that
  // reads neither the order of the hits nor their scores).
  bool ranked = true;
  // The statement whose read view the hits are read in; its default reads
  // every row as stored.
  ScanContext view = {};
};

inline constexpr std::string_view kFtsDocIdColumn = "doc_id";
inline constexpr std::string_view kFtsScoreColumn = "score";

// One chunk of the hits. Errors: "FTS scan requires a disk-backed database
// (...)", the refusal of an index name, "FTS index '{}' not found on disk at
// '{}' (run CREATE FTS INDEX first)", "FTS: open index '{}': {}", "FTS:
// reader: {}", "FTS: column '{}' not found in index '{}'", "FTS: internal
// doc_id field missing", "FTS: search '{}': {}".
Result<std::vector<DataChunk>, ExecutionError> execute_fts_scan(const FtsScanOp& scan);

// The rows of the hits, in the order of execute_fts_scan; the same errors.
Result<std::vector<uint64_t>, ExecutionError> fts_hit_rows(const FtsScanOp& scan);

}  // namespace ruvo::processor
