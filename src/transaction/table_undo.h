#pragma once

// Undo of one entry on a node or relationship table (see UndoEntry):
//
//   node Update   the old value put back (update_value); its failure is the
//                 one failure reported, and stops the rollback's walk
//   node Insert   the row deleted (no version record)
//   node Delete   the old values put back into the slot and the key entered
//                 again (restore_row); a key that another row holds is not
//                 entered twice: the row then stays deleted
//   rel Update    the old property value put back
//   rel Insert    the edge deleted
//   rel Delete    the edge put back into its slot and both adjacency maps;
//                 an endpoint that is no UInt64 or non-negative Int64 reads
//                 as the largest u64
//
// Failures other than the node update's are passed over. After a node
// entry the vector indexes of its table are brought to the row as it then
// stands (StorageManager::sync_row_vectors).

#include <cstdint>

#include "base/result.h"
#include "storage/storage_error.h"
#include "storage/table/node_table.h"
#include "storage/table/rel_table.h"
#include "storage/table/storage_manager.h"
#include "transaction/rollback.h"
#include "transaction/transaction.h"

namespace ruvo::transaction {

Result<void, StorageError> undo_node_entry(storage::NodeTable& table, const UndoEntry& entry);
void undo_rel_entry(storage::RelTable& table, const UndoEntry& entry);

// Undo over the tables of a storage manager, found by id: node tables
// first, then relationship tables; an entry of a table in neither is passed
// over. Each entry holds its table's write guard while it is applied.
class TableUndo : public UndoTarget {
 public:
  explicit TableUndo(storage::StorageManager& storage) : storage_(storage) {}
  Result<void, StorageError> undo(const UndoEntry& entry) override;
  bool holds_table(uint64_t table_id) const override;

 private:
  storage::StorageManager& storage_;
};

}  // namespace ruvo::transaction
