#pragma once

// UNION and UNION ALL of two queries, answered by the statement executor.
//
// Both sides read one committed state: the read version of the statement's
// transaction (else the latest committed one) and one snapshot of the
// committed transactions, taken before either side runs. Each side is
// planned, optimized and run as a query of its own; the right side is
// planned only after the left side ran. The rows are combined as the UNION
// operator does (processor/operator/union/union.h): UNION ALL keeps the
// left rows then the right rows, UNION keeps each distinct row once, and
// sides of different widths fail with its column-count text.
//
// A union with a side that writes (a CREATE, SET, DELETE, MERGE or FOREACH)
// runs in the statement's transaction: that side runs as a statement of it,
// as it would alone (its writes logged and undone with the transaction),
// and a side that reads sees the transaction's writes.
//
// Failures: "Plan left UNION: {}", "Execute left UNION: {}",
// "Plan right UNION: {}", "Execute right UNION: {}", and the column-count
// text. The answer carries rows: the combined chunks, with the column count
// of the first.

#include "binder/bound_statement.h"
#include "main/engine_error.h"
#include "main/query_result.h"
#include "transaction/transaction.h"

namespace ruvo::main {

class Connection;

EngineResult<QueryResult> run_union(Connection& connection, const binder::bound::Union& statement,
                                    transaction::Transaction* txn);

}  // namespace ruvo::main
