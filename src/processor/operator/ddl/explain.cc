/*
 * Answers EXPLAIN by printing the operator's inner plan as text and returning it as a single
 * string cell.
 */
#include "processor/operator/ddl/explain.h"

#include "common/arrow_vector.h"
#include "processor/explain_printer.h"

namespace ruvo::processor {

ChunksResult run_explain(const OperatorRun& run, std::vector<DataChunk> /*input*/) {
  const auto* explain = run.op.get_if<planner::LogicalExplain>();
  if (explain == nullptr) {
    return make_unexpected(
        ExecutionError::other("Not an EXPLAIN operator: " + run.op.to_debug_string()));
  }
  const Value text = Value::make_string(explain_plan_text(*explain->inner, 0));
  std::vector<DataChunk> out;
  // The converter takes a run of values, so the one text is passed by address with length 1.
  out.emplace_back(std::vector{arrow_vector::values_to_arrow_array({&text, 1})},
                   std::vector{PhysicalType::String});
  return out;
}

}  // namespace ruvo::processor
