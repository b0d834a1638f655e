#pragma once

// StoredTable: one node or relationship table as persistence sees it, its
// stored columns and readers of their values. A relationship table stores
// the source and destination row of each edge slot ahead of its properties.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/value.h"
#include "storage/table/changed_rows.h"
#include "storage/table/node_table.h"
#include "storage/table/property_column.h"
#include "storage/table/rel_table.h"
#include "storage/table/table_column.h"

namespace ruvo::storage {

// The stored columns of a relationship table ahead of its properties.
constexpr size_t kRelEndpointColumns = 2;

// One table as persistence sees it: its stored columns and a reader of the
// value of (row, stored column).
struct StoredTable {
  uint64_t id = 0;
  std::vector<TableColumn> columns;
  uint64_t rows = 0;
  size_t required_columns = 1;  // stored columns a persisted table always has
  // The reference is good until the next call.
  std::function<const Value&(uint64_t, size_t)> value;
  // The values of (row, stored column) and of the rows after it, as far as
  // they lie one after another in memory (never past the last row); empty
  // when the row's value does not (`value` gives it). Good until the table
  // changes or the next call for the same column.
  std::function<std::span<const Value>(uint64_t, size_t)> run;
  // The cells changed in place since the last persist; the table's column
  // c is stored column own_columns_from + c.
  const ChangedRows* changed = nullptr;
  size_t own_columns_from = 0;
  // When set: the values of (row, stored column) and of the rows after it
  // as `run` gives them, as words where the column keeps them so (none
  // where it does not: `run` gives them). Good as `run`'s.
  std::function<std::optional<PropertyColumn::Words>(uint64_t, size_t)> words = {};
  // Reads every value the table has not read yet (a table opened from its
  // files reads them on first use): writing the table needs them all. The
  // failure of a read, now or before: the table then holds stand-ins, and
  // writing it would lose what its files hold.
  std::function<Result<void, StorageError>()> load_all = {};
};

// The stored view of a table; its readers refer to the table, which must
// outlive them.
StoredTable stored(const NodeTable& t);
StoredTable stored(const RelTable& t);

}  // namespace ruvo::storage
