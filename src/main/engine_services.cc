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

EngineServices default_engine_services() { return {}; }

bool default_plan_execution() { return static_cast<bool>(default_engine_services().execute); }

EngineServices EngineServices::completed() const {
  EngineServices out = *this;
  const EngineServices defaults = default_engine_services();
  if (!out.optimize) out.optimize = defaults.optimize;
  if (!out.execute) out.execute = defaults.execute;
  if (!out.statements) out.statements = defaults.statements;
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
