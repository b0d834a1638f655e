#pragma once

// CHECKPOINT and ANALYZE, answered by the statement executor also inside an
// explicit transaction.
//
// CHECKPOINT writes every table to its files and empties the log once no
// transaction is active, waiting up to 30 seconds for running writers.
// Inside an explicit transaction it is refused at once: the connection's own
// transaction would never finish while it waits, and checkpointing around
// it would make its uncommitted rows durable and drop the log that undoes
// them. Answer "Checkpoint completed"; failures read "Checkpoint failed: {}"
// (writers still active, or the I/O error of either half).
//
// ANALYZE counts, for every column of the named tables (every table without
// a name), its different non-null values (two values are the same when
// their debug texts are, so Int64 5 and Int32 5 differ) and its null or
// absent values, with the table's row (edge) count, and replaces those
// tables' records in the database's statistics; other tables keep theirs.
// Unknown table ids are skipped. Answer "Statistics collected for {}" with
// the table name, or "all tables".

#include <string>

#include "binder/bound_statement.h"
#include "main/engine_error.h"
#include "optimizer/table_statistics.h"
#include "storage/table/storage_manager.h"

namespace ruvo::main {

class Connection;

EngineResult<std::string> run_checkpoint(Connection& connection);

// The statistics of one table, or none when the store holds no table of
// that id.
std::optional<optimizer::TableStats> analyze_table(const storage::StorageManager& storage,
                                                   uint64_t table_id);

EngineResult<std::string> run_analyze(Connection& connection,
                                      const binder::bound::Analyze& statement);

}  // namespace ruvo::main
