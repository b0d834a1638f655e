/*
 * Keeps table row counts and column records in one map, with a mutex held for the length of a
 * call. Writers overwrite or renumber entries in place. Readers hand out copies, so a result stays
 * usable after the lock is released and later writes do not alter it.
 */
#include "optimizer/table_statistics.h"

#include <utility>

namespace ruvo::optimizer {

void TableStatistics::set_row_count(uint64_t table_id, uint64_t row_count) {
  const std::lock_guard lock(mutex_);
  TableStats& stats = tables_[table_id];
  stats.table_id = table_id;
  stats.row_count = row_count;
}

void TableStatistics::record(std::vector<TableStats> tables) {
  const std::lock_guard lock(mutex_);
  for (TableStats& stats : tables) {
    // The id is copied out first, so the key does not refer into the record that is moved from.
    const uint64_t id = stats.table_id;
    tables_.insert_or_assign(id, std::move(stats));
  }
}

void TableStatistics::drop_column(uint64_t table_id, uint32_t column) {
  const std::lock_guard lock(mutex_);
  const auto it = tables_.find(table_id);
  if (it == tables_.end()) return;
  // Rebuilt because map keys cannot change in place: dropping column 1 of 0, 1, 2 keeps 0 and
  // renumbers 2 to 1.
  std::map<uint32_t, ColumnStatistics> kept;
  for (auto& [index, stats] : it->second.columns) {
    if (index == column) continue;
    stats.column_index = index > column ? index - 1 : index;
    kept.emplace(stats.column_index, std::move(stats));
  }
  it->second.columns = std::move(kept);
}

std::optional<uint64_t> TableStatistics::row_count(uint64_t table_id) const {
  const std::lock_guard lock(mutex_);
  const auto it = tables_.find(table_id);
  if (it == tables_.end() || it->second.row_count == 0) return std::nullopt;
  return it->second.row_count;
}

std::optional<TableStats> TableStatistics::table(uint64_t table_id) const {
  const std::lock_guard lock(mutex_);
  const auto it = tables_.find(table_id);
  if (it == tables_.end()) return std::nullopt;
  return it->second;
}

size_t TableStatistics::size() const {
  const std::lock_guard lock(mutex_);
  return tables_.size();
}

}  // namespace ruvo::optimizer
