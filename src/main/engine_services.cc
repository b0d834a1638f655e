#include "main/engine_services.h"

#include <string>

namespace ruvo::main {
namespace {

class DecliningExecutor : public StatementExecutor {
 public:
  StatementOutcome execute(Connection&, const binder::BoundStatement&,
                           transaction::Transaction*) override {
    return StatementDeclined{};
  }
};

}  // namespace

EngineServices EngineServices::completed() const {
  EngineServices out = *this;
  if (!out.optimize) {
    out.optimize = [](planner::Plan plan, Database&) { return plan; };
  }
  if (!out.execute) {
    out.execute = [](const PlanRun& run) -> Result<std::vector<DataChunk>, ExecutionError> {
      return make_unexpected(ExecutionError::other(
          "plan execution is not available for " +
          std::string(binder::bound_statement_kind_name(run.statement.kind()))));
    };
  }
  if (!out.statements) out.statements = std::make_shared<DecliningExecutor>();
  return out;
}

}  // namespace ruvo::main
