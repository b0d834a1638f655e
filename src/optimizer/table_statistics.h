#pragma once

// TableStatistics: the database's shared statistics, filled by ANALYZE and
// read by the optimizer's cardinality estimates. One lock guards the map;
// every lookup takes it once and releases it before returning.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ruvo::optimizer {

// What ANALYZE counted in one column.
struct ColumnStatistics {
  // Left empty by ANALYZE.
  std::optional<std::string> min_text;
  std::optional<std::string> max_text;
  uint64_t table_id = 0;
  // Different non-null values, and null or absent ones.
  uint64_t distinct_count = 0;
  uint64_t null_count = 0;
  // The column's position among the table's columns (a relationship
  // table's property columns).
  uint32_t column_index = 0;
  bool operator==(const ColumnStatistics&) const = default;
};

struct TableStats {
  uint64_t table_id = 0;
  std::map<uint32_t, ColumnStatistics> columns;
  // Rows of a node table, edges of a relationship table.
  uint64_t row_count = 0;
  bool operator==(const TableStats&) const = default;
};

class TableStatistics {
 public:
  // Records (or replaces) the row count of a table, keeping its columns.
  void set_row_count(uint64_t table_id, uint64_t row_count);
  // Replaces the records of the given tables, in order; other tables keep
  // theirs.
  void record(std::vector<TableStats> tables);
  // Forgets a dropped column's record; the columns behind it move up by one.
  void drop_column(uint64_t table_id, uint32_t column);

  // The recorded row count; none for a table without an entry and for a
  // recorded count of 0, so that the caller falls back to its own guess.
  std::optional<uint64_t> row_count(uint64_t table_id) const;
  // The table's record, if ANALYZE made one.
  std::optional<TableStats> table(uint64_t table_id) const;
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<uint64_t, TableStats> tables_;
};

}  // namespace ruvo::optimizer
