#pragma once

// IMPORT DATABASE as a statement: the scripts of an exported directory
// (read by the binder: "schema.cypher" then "copy.cypher", and
// "index.cypher" when present) split into statements (split_script) and
// run one by one on the importing connection, each as a statement of its
// own with its own transaction. Every statement runs, also after one
// failed. The answer "Database imported from '{}'" is given only when all
// succeeded; otherwise the import fails with
//   "Database import from '{}' failed: {} of {} statement(s) failed; first: {} -- {}"
// naming the first failing statement and its error text. The statements
// that succeeded keep their effects.

#include <string>

#include "binder/bound_statement.h"
#include "main/engine_error.h"

namespace ruvo::main {

class Connection;

EngineResult<std::string> run_import(Connection& connection,
                                     const binder::bound::ImportDatabase& statement);

}  // namespace ruvo::main
