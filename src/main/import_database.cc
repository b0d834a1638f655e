/*
 * Replays an exported database on the given connection: the main script is split into statements,
 * those of the optional index script are added after them, and import_statements runs the whole
 * list. A nonzero failure count becomes one error.
 */
#include "main/import_database.h"

#include <utility>
#include <vector>

#include "main/connection.h"
#include "main/schema_catalog.h"

namespace ruvo::main {

EngineResult<std::string> run_import(Connection& connection,
                                     const binder::bound::ImportDatabase& statement) {
  std::vector<std::string> statements = split_script(statement.query);
  if (statement.index_query) {
    for (std::string& more : split_script(*statement.index_query)) {
      statements.push_back(std::move(more));
    }
  }
  const ImportCounts counts = import_statements(connection, statements);
  // Two failures among seven statements read "2 of 7 statement(s) failed", index statements
  // included.
  if (counts.failed > 0) {
    return engine_error("Database import from '" + statement.file_path +
                        "' failed: " + std::to_string(counts.failed) + " of " +
                        std::to_string(statements.size()) + " statement(s) failed; first: " +
                        counts.first_failed_statement.value_or("") + " -- " + counts.first_error);
  }
  return "Database imported from '" + statement.file_path + "'";
}

}  // namespace ruvo::main
