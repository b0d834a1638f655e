#include "optimizer/table_statistics.h"

namespace ruvo::optimizer {

void TableStatistics::set_row_count(uint64_t table_id, uint64_t row_count) {
  const std::lock_guard lock(mutex_);
  row_counts_[table_id] = row_count;
}

std::optional<uint64_t> TableStatistics::row_count(uint64_t table_id) const {
  const std::lock_guard lock(mutex_);
  const auto it = row_counts_.find(table_id);
  if (it == row_counts_.end() || it->second == 0) return std::nullopt;
  return it->second;
}

}  // namespace ruvo::optimizer
