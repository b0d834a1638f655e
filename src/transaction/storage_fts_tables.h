#pragma once

// StorageFtsTables: the node tables of a storage manager as the full-text
// maintenance reads them. Each call holds a table's read guard only while it
// runs; a table is found by its exact name, a cell by table id, row and
// column position.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/value.h"
#include "fts/sync.h"
#include "storage/table/storage_manager.h"

namespace ruvo::transaction {

class StorageFtsTables : public fts::FtsTableSource {
 public:
  explicit StorageFtsTables(const storage::StorageManager& storage) : storage_(storage) {}

  std::optional<fts::FtsTableColumns> node_table(std::string_view name) const override;
  // None for a missing table, a row or column out of range, or a row in a
  // spill file.
  std::optional<Value> cell(uint64_t table_id, uint64_t row, size_t column) const override;

 private:
  const storage::StorageManager& storage_;
};

}  // namespace ruvo::transaction
