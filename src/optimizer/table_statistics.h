#pragma once

// TableStatistics: the database's shared statistics, filled by ANALYZE and
// read by the optimizer's cardinality estimates. One lock guards the map;
// every lookup takes it once and releases it before returning.

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace ruvo::optimizer {

class TableStatistics {
 public:
  // Records (or replaces) the row count of a table.
  void set_row_count(uint64_t table_id, uint64_t row_count);

  // The recorded row count; none for a table without an entry and for a
  // recorded count of 0, so that the caller falls back to its own guess.
  std::optional<uint64_t> row_count(uint64_t table_id) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<uint64_t, uint64_t> row_counts_;
};

}  // namespace ruvo::optimizer
