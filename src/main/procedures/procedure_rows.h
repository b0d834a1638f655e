#pragma once

// What a CALL procedure works with: the argument expressions as written, the
// rows it answers (every row with the same number of values), and what it
// may hold of the engine. Procedure errors are free-text execution errors
// that the CALL dispatcher passes on unchanged.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/value.h"
#include "parser/expression.h"
#include "processor/execution_error.h"

namespace ruvo::optimizer {
class TableStatistics;
}

namespace ruvo::main {

class Database;
class QueryRunner;

using CallArguments = std::vector<parser::Expression>;
using ProcedureRow = std::vector<Value>;
using ProcedureRows = std::vector<ProcedureRow>;
using ProcedureResult = Result<ProcedureRows, ExecutionError>;

// The engine parts a registry hands to the procedures that hold them.
struct ProcedureEnv {
  std::shared_ptr<Database> database;
  // Present only in a connection's registry: the export procedures run
  // their query through it.
  std::shared_ptr<const QueryRunner> runner;
  // The row counts ANALYZE recorded; none: every table counts 0 rows.
  std::shared_ptr<const optimizer::TableStatistics> statistics;
};

inline Unexpected<ExecutionError> procedure_error(std::string_view message) {
  return make_unexpected(ExecutionError::other(message));
}

namespace procedures {

// A String value, as the procedures answer names and kinds.
inline Value text(std::string_view s) { return Value::make_string(std::string(s)); }

}  // namespace procedures

}  // namespace ruvo::main
