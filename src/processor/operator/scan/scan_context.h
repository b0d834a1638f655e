#pragma once

// ScanContext: what the scans read of the statement being executed: the
// read version and transaction of the statement, its snapshot of committed
// transactions, the table store, and the routine that turns a predicate into
// a row mask over a chunk (the executor's predicate evaluation).
//
// The plan executor builds one from its operator context for every scan; the
// scans keep nothing of it after they return.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/file_io.h"
#include "base/result.h"
#include "common/data_chunk.h"
#include "parser/expression.h"
#include "processor/execution_context.h"
#include "processor/execution_error.h"
#include "storage/table/storage_manager.h"

namespace ruvo::processor {

// Transaction id -> commit version of the transactions a statement counts as
// committed.
using CommitVersions = std::map<uint64_t, uint64_t>;

// One flag per row of the chunk: whether the predicate keeps the row.
using PredicateMaskFn = std::function<Result<std::vector<bool>, ExecutionError>(
    const parser::Expression& predicate, const DataChunk& chunk)>;

struct ScanContext {
  // Present for a statement that reads at a version: rows are then checked
  // against the snapshot.
  std::optional<uint64_t> read_version;
  // The statement's own transaction, whose writes it sees.
  std::optional<uint64_t> txn_id;
  std::shared_ptr<const CommitVersions> snapshot;
  // Appended edges the statement does not see; null: none.
  std::shared_ptr<const UnseenRows> unseen_rows;
  std::shared_ptr<storage::StorageManager> storage;
  // The file system of the full-text index files.
  std::shared_ptr<FileIo> io = local_file_io();
  // Absent without a function registry.
  PredicateMaskFn predicate_mask;
  // What the operators after a node scan read, when all of them could be
  // analysed; none: the scan reads every column.
  std::optional<ExpressionReferences> consumer_references;
};

}  // namespace ruvo::processor
