#pragma once

// The full-text step of commit. The rows a committing transaction wrote are
// the (table, row) pairs of its undo entries, each once, in the order of
// first appearance; after the commit is durable they are re-indexed in every
// full-text index of the catalog (sync_fts_indexes). The catalog lock is held
// from listing the indexes until the maintenance has finished, and is not
// taken at all when no row was written. A database without a directory of
// its own (":memory:") has no index directories and nothing is maintained.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/file_io.h"
#include "base/result.h"
#include "catalog/shared_catalog.h"
#include "fts/sync.h"
#include "storage/table/storage_manager.h"
#include "transaction/transaction.h"
#include "transaction/transaction_error.h"

namespace ruvo::transaction {

// What the full-text step works on: the catalog listing the indexes, the
// table store (its tables, its index handles and the database directory) and
// the file system the index directories are read through.
struct FtsCommitTarget {
  SharedCatalog& catalog;
  storage::StorageManager& storage;
  FileIo& io;
  // Set once the maintenance of an index failed: the index misses
  // committed rows, and keeps its "unsettled" marker for the next open.
  std::shared_ptr<std::atomic<bool>> behind = std::make_shared<std::atomic<bool>>(false);
};

std::vector<fts::WrittenRow> written_rows_of(std::span<const UndoEntry> undo);

// Whether a full-text index of the catalog covers one of the tables
// (ascending ids).
bool indexes_any_of(const FtsCommitTarget& target, std::span<const uint64_t> tables);

// Marks every index over one of the tables (ascending ids) unsettled
// (fts/index_settle.h), before a commit that wrote them is durable. The
// failure is the error to fail the commit with.
Result<void, TransactionError> mark_indexes_unsettled(const FtsCommitTarget& target,
                                                      std::span<const uint64_t> tables);
// Takes the marker from every index, unless the maintenance of one failed.
// For a database closed in order, once no commit runs.
void settle_marked_indexes(const FtsCommitTarget& target);

// Re-indexes the written rows; returns the number of row updates written or
// the maintenance's first failure (its text as it is). Without rows: 0, and
// the catalog lock is not taken. A failure sets `behind`.
Result<uint64_t, TransactionError> sync_written_rows(const FtsCommitTarget& target,
                                                     std::span<const fts::WrittenRow> written);

}  // namespace ruvo::transaction
