#pragma once

// The table operators of a plan: CREATE NODE TABLE, CREATE REL TABLE, DROP
// TABLE and ALTER TABLE carried out on the table store alone (the catalog
// side was entered while binding). Each answers a one-row message.
//
// ALTER TABLE works on node tables; only RENAME TABLE also renames a
// relationship table. A renamed table is found under its new name at once.
// ADD gives every existing row Null in the new column. DROP COLUMN removes
// the column's values with its definition (the columns behind it move up);
// it refuses the key column and a column a vector index covers. These
// operators change the store in memory only: the statement road
// (ALTER TABLE through the statement executor) is the one that keeps the
// catalog, the table files and the log in step, so DROP COLUMN is refused
// here for a store over a database directory.

#include <string_view>

#include "catalog/logical_type.h"
#include "planner/logical_operator.h"
#include "processor/chunk_helpers.h"
#include "storage/table/storage_manager.h"

namespace ruvo::processor {

// The column type of an ALTER TABLE ADD: one of eighteen names, compared
// after trimming blanks and upper-casing; else "Unknown type '{}'" with the
// text as written.
Result<LogicalType, ExecutionError> parse_alter_column_type(std::string_view text);

ChunksResult create_node_table(const planner::LogicalCreateNodeTable& op,
                               storage::StorageManager& store);
ChunksResult create_rel_table(const planner::LogicalCreateRelTable& op,
                              storage::StorageManager& store);
ChunksResult drop_table(const planner::LogicalDropTable& op, storage::StorageManager& store);
ChunksResult alter_table(const planner::LogicalAlterTable& op, storage::StorageManager& store);

}  // namespace ruvo::processor
