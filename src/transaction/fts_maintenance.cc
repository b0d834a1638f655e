/*
 * Keeps full-text indexes in step with committed rows, in steps commit_transaction calls around
 * the point of durability. Before it, indexes_any_of decides whether listing rows is worthwhile,
 * written_rows_of lists them from the undo entries, and mark_indexes_unsettled marks the affected
 * indexes. After it, sync_written_rows re-indexes the rows; a failure sets the shared behind flag,
 * which makes settle_marked_indexes leave the markers.
 */
#include "transaction/fts_maintenance.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "fts/index_dir.h"
#include "fts/index_settle.h"
#include "transaction/storage_fts_tables.h"
#include "transaction/transaction_error.h"

namespace ruvo::transaction {

std::vector<fts::WrittenRow> written_rows_of(std::span<const UndoEntry> undo) {
  std::vector<fts::WrittenRow> out;
  std::unordered_map<uint64_t, std::unordered_set<uint64_t>> seen;  // table -> rows
  for (const UndoEntry& e : undo) {
    // insert reports true only for a new row, so entries (1,5), (1,7), (1,5) give (1,5), (1,7).
    if (seen[e.table_id].insert(e.row).second) out.push_back({e.table_id, e.row});
  }
  return out;
}

bool indexes_any_of(const FtsCommitTarget& target, std::span<const uint64_t> tables) {
  if (tables.empty()) return false;
  const auto catalog = target.catalog.read();
  for (const FtsIndexEntry& e : catalog->list_fts_indexes()) {
    const std::optional<uint64_t> id = target.storage.node_table_id(e.table_name);
    // The binary search needs ascending ids; unsorted ones could miss a covered table and leave
    // its rows unindexed.
    if (id && std::binary_search(tables.begin(), tables.end(), *id)) return true;
  }
  return false;
}

namespace {

// The directories of the indexes of the catalog over one of the tables
// (ascending ids; every index when none are given).
std::vector<std::string> index_dirs(const FtsCommitTarget& target,
                                    std::optional<std::span<const uint64_t>> tables) {
  std::vector<std::string> out;
  const std::optional<std::string> db_dir = target.storage.db_path();
  if (!fts::has_database_dir(db_dir)) return out;
  const auto catalog = target.catalog.read();
  for (const FtsIndexEntry& e : catalog->list_fts_indexes()) {
    const std::optional<uint64_t> id = target.storage.node_table_id(e.table_name);
    // With tables {2,5}, an index over table 3 or over a table without an id is skipped; with
    // nullopt, both are kept.
    if (tables && (!id || !std::binary_search(tables->begin(), tables->end(), *id))) continue;
    if (auto dir = fts::fts_index_dir(*db_dir, e.name); dir.ok()) out.push_back(std::move(*dir));
  }
  return out;
}

}  // namespace

Result<void, TransactionError> mark_indexes_unsettled(const FtsCommitTarget& target,
                                                      std::span<const uint64_t> tables) {
  for (const std::string& dir : index_dirs(target, tables)) {
    auto marked = fts::mark_index_unsettled(target.io, dir);
    // Stops at the first failure; indexes marked earlier in the loop keep their markers.
    if (!marked.ok()) return make_unexpected(TransactionError::passed(std::move(marked).error()));
  }
  return {};
}

void settle_marked_indexes(const FtsCommitTarget& target) {
  // The flag does not say which index failed, so one failure keeps the markers of all.
  if (target.behind->load()) return;
  for (const std::string& dir : index_dirs(target, std::nullopt)) {
    (void)fts::clear_index_unsettled(target.io, dir);
  }
}

Result<uint64_t, TransactionError> sync_written_rows(const FtsCommitTarget& target,
                                                     std::span<const fts::WrittenRow> written) {
  if (written.empty()) return 0;
  const auto catalog = target.catalog.read();
  std::vector<fts::FtsIndexEntry> indexes;
  for (FtsIndexEntry& e : catalog->list_fts_indexes()) {
    indexes.push_back({std::move(e.name), std::move(e.table_name), std::move(e.column_name)});
  }
  if (indexes.empty()) return 0;
  const fts::FtsSyncTarget sync_target{target.storage.db_path(), target.io,
                                       target.storage.fts_indexes()};
  auto synced =
      fts::sync_fts_indexes(sync_target, StorageFtsTables(target.storage), indexes, written);
  if (!synced.ok()) {
    // commit_transaction discards this result, so the flag is what carries the failure to
    // settle_marked_indexes.
    target.behind->store(true);
    return make_unexpected(TransactionError::passed(std::move(synced).error()));
  }
  return *synced;
}

}  // namespace ruvo::transaction
