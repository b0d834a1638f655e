/*
 * Copies a table's column names and single cells out of storage for the full-text maintenance, the
 * first found by name, the second by id.
 */
#include "transaction/storage_fts_tables.h"

namespace ruvo::transaction {

std::optional<fts::FtsTableColumns> StorageFtsTables::node_table(std::string_view name) const {
  auto table = storage_.node_table_by_name(name);
  if (!table) return std::nullopt;
  fts::FtsTableColumns out{(*table)->table_id(), {}};
  out.columns.reserve((*table)->columns().size());
  for (const storage::TableColumn& column : (*table)->columns()) out.columns.push_back(column.name);
  return out;
}

std::optional<Value> StorageFtsTables::cell(uint64_t table_id, uint64_t row, size_t column) const {
  auto table = storage_.node_tables().get(table_id);
  if (!table) return std::nullopt;
  const storage::StoredValue value = (*table)->get_value(row, column);
  // No stored value is told apart from a stored null, which is returned as a Value.
  if (value == nullptr) return std::nullopt;
  return *value;
}

}  // namespace ruvo::transaction
