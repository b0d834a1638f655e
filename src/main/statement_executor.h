#pragma once

// The engine's statement executor: the first stop of every bound statement.
// By the table of kinds in statement_executor.cc it carries a statement out
// itself (table, index and catalog-object DDL, BEGIN/COMMIT/ROLLBACK,
// CHECKPOINT, ANALYZE, UNION, COPY TO, EXPORT and IMPORT DATABASE, the
// extension, USE and LOAD FROM answers, stand-alone CREATE and MERGE, and a
// query that is one FOREACH clause), declines it so that it is planned and
// run as an operator plan (other queries, CALL, EXPLAIN, and COPY FROM and
// CREATE FTS INDEX outside an explicit transaction), refuses it inside an
// explicit transaction with
// kDdlInTransactionRefusal (DDL and the other schema statements).
//
// An answer is a message result without rows or columns (UNION's carries
// its rows). A statement that
// changes the catalog saves it (catalog.json, see catalog_file.h) before its
// answer is given; store changes that cannot be taken back (dropping a
// table's rows) wait until the save has succeeded, and those that can are
// taken back when it fails, so a failed statement leaves the store as it
// was. The catalog side of a failure is put back by the connection, which
// kept the catalog from before binding.

#include <string_view>

#include "binder/bound_statement.h"
#include "main/engine_services.h"

namespace ruvo::main {

inline constexpr std::string_view kDdlInTransactionRefusal =
    "DDL statements cannot run inside an explicit transaction (BEGIN/COMMIT/ROLLBACK); they would "
    "bypass transaction rollback. Run DDL outside the transaction.";

// What the executor does with a statement of a kind.
enum class StatementRoute : uint8_t {
  Execute,  // carried out here
  Decline,  // planned and run as an operator plan
  Guard,    // refused with kDdlInTransactionRefusal
};

StatementRoute statement_route(binder::BoundStatementKind kind, bool in_explicit_transaction);

class EngineStatementExecutor : public StatementExecutor {
 public:
  StatementOutcome execute(Connection& connection, const binder::BoundStatement& statement,
                           transaction::Transaction* txn) override;
  bool saves_catalog() const override { return true; }
};

}  // namespace ruvo::main
