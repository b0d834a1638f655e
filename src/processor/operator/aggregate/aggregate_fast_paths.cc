// The Aggregate paths without keys that fold whole columns: CountOnly and
// GlobalFast.

#include <utility>
#include <vector>

#include "processor/execution_error.h"
#include "processor/operator/aggregate/aggregate_internal.h"

namespace ruvo::processor::aggregate_detail {

// Only COUNT and COUNT(*) without keys: counts from chunk and column sizes.
Results count_only_path(const Prepared& p) {
  std::vector<Value> counts;
  for (size_t i = 0; i < p.calls.size(); ++i) {
    int64_t n = 0;
    for (const DataChunk& chunk : p.chunks) {
      if (!p.arg_column[i]) {
        n += static_cast<int64_t>(chunk.num_rows());
      } else {
        const arrow::Array& a = *chunk.column(*p.arg_column[i]);
        n += a.type_id() == arrow::Type::NA ? 0 : a.length() - a.null_count();
      }
    }
    counts.push_back(Value::make_int64(n));
  }
  return results_of({Value()}, {std::move(counts)}, 0, p.calls.size());
}

// No keys, only SUM, AVG, MIN and MAX: each argument column folded whole.
Result<Results, ExecutionError> global_fast_path(const Prepared& p) {
  std::vector<Accumulator> accs = fresh_accumulators(p.calls);
  for (size_t i = 0; i < p.calls.size(); ++i) {
    for (const DataChunk& chunk : p.chunks) {
      RUVO_TRY(fold_column(accs[i], *chunk.column(*p.arg_column[i])));
    }
  }
  RUVO_ASSIGN_OR_RETURN(std::vector<Value> values, finalize_all(accs));
  return results_of({Value()}, {std::move(values)}, 0, p.calls.size());
}

}  // namespace ruvo::processor::aggregate_detail
