/*
 * Brings full-text indexes up to date with the rows a transaction wrote. For each index entry it
 * resolves the table and column, turns the written rows into updates from the cells' current
 * values, writes them in one call and then reloads the handle's reader. Entries that do not apply
 * count as zero updates, while a failure is kept aside until the remaining entries have had their
 * turn.
 */
#include "fts/sync.h"

#include <unordered_set>

#include "fts/index_dir.h"
#include "fts/index_writer.h"

namespace ruvo::fts {
namespace {

// The updates of the written rows of `table_id`: each row once, in order.
std::vector<FtsRowUpdate> row_updates(const FtsTableSource& tables, uint64_t table_id,
                                      size_t column, std::span<const WrittenRow> written) {
  std::vector<FtsRowUpdate> updates;
  std::unordered_set<uint64_t> seen;
  for (const WrittenRow& w : written) {
    // The table is tested first, so only this table's rows enter the set. For table 7, writes
    // (7,0), (7,1), (7,0), (8,0) give updates for rows 0 and 1.
    if (w.table_id != table_id || !seen.insert(w.row).second) continue;
    std::optional<Value> v = tables.cell(table_id, w.row, column);
    FtsRowUpdate update{w.row, std::nullopt};
    // A missing cell or a value of another kind leaves the update without text, which removes the
    // row's document.
    if (v && v->kind() == ValueKind::String) update.text = v->as_string();
    updates.push_back(std::move(update));
  }
  return updates;
}

// Maintains one index; returns the number of updates written.
Result<uint64_t, std::string> sync_one(const FtsSyncTarget& target, const FtsTableSource& tables,
                                       const FtsIndexEntry& entry,
                                       const std::unordered_set<uint64_t>& written_tables,
                                       std::span<const WrittenRow> written) {
  std::optional<FtsTableColumns> table = tables.node_table(entry.table_name);
  // The set spares a scan of the written rows for an index whose table was not touched.
  if (!table || !written_tables.count(table->table_id)) return 0;
  size_t column = 0;
  while (column < table->columns.size() && table->columns[column] != entry.column_name) ++column;
  if (column == table->columns.size()) return 0;
  auto dir = fts_index_dir(*target.db_dir, entry.name);
  if (!dir.ok()) return 0;
  auto meta = target.io.file_size(meta_path(*dir));
  // A failed size query is treated like an absent file: the index is skipped without an error.
  if (!meta.ok() || !meta->has_value()) return 0;

  std::vector<FtsRowUpdate> updates = row_updates(tables, table->table_id, column, written);
  if (updates.empty()) return 0;
  // Opening waits until there is something to write, so skipped indexes get no handle here.
  RUVO_ASSIGN_OR_RETURN(auto handle,
                        find_or_open_fts_index(target.handles, target.io, entry.name, *dir));
  auto wrote = write_fts_documents(*handle->index(), entry.column_name, updates);
  if (!wrote.ok()) return make_unexpected("FTS: sync index '" + entry.name + "': " + wrote.error());
  // The write is already committed here, so a failed reload reports an error although the index
  // holds the new documents.
  auto reloaded = handle->reload();
  if (!reloaded.ok()) {
    return make_unexpected("FTS: reload index '" + entry.name + "': " + reloaded.error());
  }
  return updates.size();
}

}  // namespace

Result<uint64_t, std::string> sync_fts_indexes(const FtsSyncTarget& target,
                                               const FtsTableSource& tables,
                                               std::span<const FtsIndexEntry> indexes,
                                               std::span<const WrittenRow> written) {
  if (!has_database_dir(target.db_dir)) return 0;
  std::unordered_set<uint64_t> written_tables;
  for (const WrittenRow& w : written) written_tables.insert(w.table_id);
  uint64_t count = 0;
  std::optional<std::string> first_error;
  for (const FtsIndexEntry& entry : indexes) {
    auto done = sync_one(target, tables, entry, written_tables, written);
    if (done.ok()) {
      count += *done;
    } else if (!first_error) {
      first_error = std::move(done).error();
    }
  }
  // An error takes the place of the count, even when other indexes were updated.
  if (first_error) return make_unexpected(std::move(*first_error));
  return count;
}

}  // namespace ruvo::fts
