#pragma once

// The aggregating operators: Aggregate (grouping with aggregate calls) and
// CountRelTable (the number of live edges of one relationship table).
//
// Aggregate resolves every group key and every call's value argument to an
// input column (a variable or property by its field name, anything else
// evaluated over the chunk), files rows into groups and emits the key
// columns followed by one finalised column per call, in chunks of at most
// 2048 rows (one chunk when a result is a List). Group order is unspecified.
// The call columns are named as the optimizer names aggregate results
// (aggregate_output_names: unique within the list), so that a projection
// reading them by name finds each call's own column.
//
// Keys: Null and 0 are two groups, Int64 1 and Double 1.0 are two groups,
// -0.0 and +0.0 are two groups and every NaN key opens a group of its own;
// two or more keys form a List key.
//
// Six paths compute the same results for the same input; the choice only
// decides how the work is done:
//   Distinct    some call is DISTINCT: row by row, each DISTINCT call folds
//               a value only the first time its group meets it;
//   DistinctFast some call is DISTINCT, every DISTINCT call reads an Int64
//               column, only COUNT, COUNT(*), SUM, AVG, MIN, MAX: as
//               GroupedFast, each DISTINCT call folding the rows that first
//               bring a value to their group;
//   CountOnly   no keys, only COUNT and COUNT(*): column lengths minus nulls;
//   GroupedFast keys, only COUNT, COUNT(*), SUM, AVG, MIN, MAX: rows numbered
//               by group (a single Int64, Double or text key hashed as its
//               own type), Int64 columns and the SUM, AVG and COUNT of
//               Double columns folded per group in one pass, other
//               columns by taking each group's values; results built as
//               Arrow columns;
//   GlobalFast  no keys, only SUM, AVG, MIN, MAX: whole columns folded;
//   General     row by row.
// The fast paths run only when the input has rows and every chunk holds each
// argument column with one Arrow type.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/enum_table.h"
#include "common/data_chunk.h"
#include "planner/logical_operator.h"
#include "processor/chunk_helpers.h"
#include "processor/execution_context.h"
#include "processor/execution_error.h"
#include "processor/expression/eval_context.h"
#include "storage/table/storage_manager.h"

namespace ruvo::processor {

enum class AggregatePath : uint8_t {
  Distinct,
  DistinctFast,
  CountOnly,
  GroupedFast,
  GlobalFast,
  General
};

inline constexpr auto kAggregatePaths = make_enum_table<AggregatePath>({
    {AggregatePath::Distinct, "Distinct"},
    {AggregatePath::DistinctFast, "DistinctFast"},
    {AggregatePath::CountOnly, "CountOnly"},
    {AggregatePath::GroupedFast, "GroupedFast"},
    {AggregatePath::GlobalFast, "GlobalFast"},
    {AggregatePath::General, "General"},
});
constexpr const auto& enum_table(AggregatePath) { return kAggregatePaths; }

// Bounds an Int64 input column's values are known to lie in: every
// non-null value of the field `field` is in [lo, hi].
struct ColumnBounds {
  std::string field;
  int64_t lo = 0;
  int64_t hi = 0;
};

// What the operator needs besides its record and input. `eval` evaluates
// keys and arguments that are not input columns; without it such an input
// is an error. `force_path` makes the operator take that path when the
// path can take the input (tests compare the paths through it).
struct AggregateRun {
  const storage::StorageManager* storage = nullptr;
  const EvalContext* eval = nullptr;
  std::optional<AggregatePath> force_path;
  // Edges the statement does not see; null: it sees every edge.
  const UnseenRows* unseen = nullptr;
  // Bounds of some input columns (they may be wider than the values).
  std::vector<ColumnBounds> bounds{};
};

// Aggregate or CountRelTable; any other operator fails with
// "Not an aggregate operator: {}".
ChunksResult execute_aggregate(const planner::LogicalOperator& op, std::vector<DataChunk> input,
                               const AggregateRun& run);

// The one row an Aggregate without keys gives when its calls came to
// `values` (one per call, in order), named as the operator names it.
ChunksResult global_aggregate_row(const planner::LogicalAggregate& agg, std::vector<Value> values);

// The paths that can take this Aggregate over this input, the one the
// operator chooses first.
Result<std::vector<AggregatePath>, ExecutionError> aggregate_paths(
    const planner::LogicalAggregate& agg, const std::vector<DataChunk>& input,
    const AggregateRun& run);

// The column a name refers to: the first field equal to it; else a column
// position ("+"? digits, below the number of fields). A field "{v}.{name}"
// is a property of another variable v, never the name.
std::optional<size_t> find_field_index(std::string_view name,
                                       const std::vector<std::string>& fields);

}  // namespace ruvo::processor
