/*
 * Runs one aggregate operator over its input chunks and returns named output chunks. Grouping goes
 * through one chain: the prepared keys and calls decide which paths are eligible, one path folds
 * the rows into a result set, and that set is widened, emitted as chunks and given field names.
 * Counting a relationship table skips the chain and reads storage directly. Errors travel back
 * through the result type at every stage, so a failing stage stops the ones after it.
 */
#include "processor/operator/aggregate/aggregate.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "planner/aggregate_names.h"
#include "planner/projection_planner.h"
#include "processor/execution_error.h"
#include "processor/operator/aggregate/aggregate_internal.h"
#include "processor/operator/scan/column_read.h"

namespace ruvo::processor::aggregate_detail {
namespace {

// Without keys and without input rows: one row of fresh results.
Result<Results, ExecutionError> empty_global(const Prepared& p) {
  // Accumulators that have folded nothing are finalised, so each call supplies its own result for
  // no input, in call order.
  RUVO_ASSIGN_OR_RETURN(std::vector<Value> values, finalize_all(fresh_accumulators(p.calls)));
  return results_of({Value()}, {std::move(values)}, 0, p.calls.size());
}

// The six paths share four implementations: DistinctFast runs the grouped code and Distinct the
// row code, so a change to either function affects both of its paths.
Result<Results, ExecutionError> run_path(AggregatePath path, const Prepared& p) {
  switch (path) {
    case AggregatePath::CountOnly:
      return count_only_path(p);
    case AggregatePath::GroupedFast:
    case AggregatePath::DistinctFast:
      return grouped_fast_path(p);
    case AggregatePath::GlobalFast:
      return global_fast_path(p);
    case AggregatePath::Distinct:
    case AggregatePath::General:
      return row_path(p);
  }
  return fail("unknown aggregation path");
}

// An integer of a narrower kind as Int64.
void widen(Value& v) {
  // Int64 and UInt64 fall to the default and keep their kind. Every kind listed fits Int64 without
  // loss, the largest being UInt32 with 4294967295; a UInt64 may not fit.
  switch (v.kind()) {
    case ValueKind::Int8:
      v = Value::make_int64(v.as_int8());
      break;
    case ValueKind::Int16:
      v = Value::make_int64(v.as_int16());
      break;
    case ValueKind::Int32:
      v = Value::make_int64(v.as_int32());
      break;
    case ValueKind::UInt8:
      v = Value::make_int64(v.as_uint8());
      break;
    case ValueKind::UInt16:
      v = Value::make_int64(v.as_uint16());
      break;
    case ValueKind::UInt32:
      v = Value::make_int64(v.as_uint32());
      break;
    default:
      break;
  }
}

// MIN and MAX of a narrower integer kind give Int64, as SUM does.
void widen_extremes(const std::vector<PreparedCall>& calls, size_t num_keys, Results& results) {
  // Key columns come first in the results, so call i sits at num_keys + i: with 2 keys, the first
  // call is column 2.
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].fn.kind != AggregateKind::Min && calls[i].fn.kind != AggregateKind::Max) continue;
    for (Value& v : results.columns[num_keys + i].values) widen(v);
  }
}

ChunksResult aggregate(const planner::LogicalAggregate& agg, std::vector<DataChunk> input,
                       const AggregateRun& run) {
  RUVO_ASSIGN_OR_RETURN(Prepared p, prepare(agg, input, run));
  // The input may be dropped only after prepare has read it; from here on the paths work from `p`
  // alone.
  input.clear();
  const std::vector<AggregatePath> paths = eligible_paths(p);
  AggregatePath path = paths.front();
  if (run.force_path) {
    // A forced path that is not eligible is an error, never a silent fall back to another path.
    if (std::find(paths.begin(), paths.end(), *run.force_path) == paths.end()) {
      return fail("The " + std::string(kAggregatePaths.name(*run.force_path)) +
                  " path cannot take this aggregation");
    }
    path = *run.force_path;
  }
  RUVO_ASSIGN_OR_RETURN(Results results, run_path(path, p));
  widen_extremes(p.calls, p.num_keys, results);
  // Only an aggregation without keys gets a row from no input; with keys, no groups means no
  // result rows.
  if (results.groups == 0 && p.num_keys == 0 && !p.calls.empty()) {
    RUVO_ASSIGN_OR_RETURN(results, empty_global(p));
  }
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> chunks, emit(results, p.num_keys, p.calls.size()));
  std::vector<std::string> names;
  // Names are appended in column order, keys before calls, because they are matched to the columns
  // by position.
  for (const Expression& key : p.keys) names.push_back(planner::group_key_name(key));
  for (std::string& name : planner::aggregate_output_names(agg.aggregates)) {
    names.push_back(std::move(name));
  }
  for (DataChunk& chunk : chunks) chunk = std::move(chunk).with_field_names(names);
  return chunks;
}

ChunksResult count_rel_table(const planner::LogicalCountRelTable& count, const AggregateRun& run) {
  if (run.storage == nullptr) return fail("No table catalog for CountRelTable");
  int64_t live = 0;
  if (auto table = run.storage->rel_tables().get(count.table_id)) {
    // The pointer stays null when nothing in this table is hidden, which spares the loop below a
    // lookup for each edge.
    const UnseenRows* unseen =
        run.unseen != nullptr && run.unseen->hides_any(count.table_id) ? run.unseen : nullptr;
    (*table)->for_each_live_edge([&](uint64_t edge, uint64_t, uint64_t) {
      if (unseen == nullptr || !unseen->hides(count.table_id, edge)) ++live;
    });
    // Edges other running transactions deleted count until they commit.
    for (const auto& [edge, image] : edge_images(run.unseen, **table)) {
      // The is_live test keeps an edge already counted above from counting twice. With 10 live
      // edges, 2 of them hidden, and 1 no longer live but deleted by a running transaction, the
      // count is 10 - 2 + 1 = 9.
      if (image.deleted && !(*table)->is_live(edge)) ++live;
    }
  }
  // The count's bytes are copied into a string that the buffer owns, so the array does not depend
  // on the local `live`. A table id that is not found still gives one row, holding 0.
  std::vector<DataChunk> out;
  out.emplace_back(std::vector<std::shared_ptr<arrow::Array>>{std::make_shared<arrow::Int64Array>(
                       1, arrow::Buffer::FromString(
                              std::string(reinterpret_cast<const char*>(&live), sizeof live)))},
                   std::vector<PhysicalType>{PhysicalType::Int64}, 1);
  return out;
}

}  // namespace
}  // namespace ruvo::processor::aggregate_detail

namespace ruvo::processor {

// An exact name wins over a position: with fields "1" and "a", the name "1" gives index 0, while
// "+1" matches no field and gives index 1.
std::optional<size_t> find_field_index(std::string_view name,
                                       const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == name) return i;
  }
  std::string_view digits = name.starts_with('+') ? name.substr(1) : name;
  // The emptiness test is needed because all_of accepts an empty range; without it "" and "+"
  // would read as position 0.
  if (!digits.empty() &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    uint64_t v = 0;
    bool overflow = false;
    for (char c : digits) {
      const uint64_t d = static_cast<uint64_t>(c - '0');
      // Tests whether v * 10 + d would pass UINT64_MAX before computing it. At v =
      // 1844674407370955161 the digit 5 still fits and 6 does not. The flag stays set, since a
      // wrapped v could look like a small valid index.
      if (v > (UINT64_MAX - d) / 10) overflow = true;
      v = v * 10 + d;
    }
    if (!overflow && v < fields.size()) return static_cast<size_t>(v);
  }
  return std::nullopt;
}

Result<std::vector<AggregatePath>, ExecutionError> aggregate_paths(
    const planner::LogicalAggregate& agg, const std::vector<DataChunk>& input,
    const AggregateRun& run) {
  RUVO_ASSIGN_OR_RETURN(aggregate_detail::Prepared p, aggregate_detail::prepare(agg, input, run));
  return aggregate_detail::eligible_paths(p);
}

ChunksResult global_aggregate_row(const planner::LogicalAggregate& agg, std::vector<Value> values) {
  // The count is taken before `values` is moved from below.
  const size_t calls = values.size();
  RUVO_ASSIGN_OR_RETURN(
      std::vector<DataChunk> chunks,
      aggregate_detail::emit(aggregate_detail::results_of({Value()}, {std::move(values)}, 0, calls),
                             0, calls));
  const std::vector<std::string> names = planner::aggregate_output_names(agg.aggregates);
  for (DataChunk& chunk : chunks) chunk = std::move(chunk).with_field_names(names);
  return chunks;
}

ChunksResult execute_aggregate(const planner::LogicalOperator& op, std::vector<DataChunk> input,
                               const AggregateRun& run) {
  if (const auto* agg = op.get_if<planner::LogicalAggregate>()) {
    return aggregate_detail::aggregate(*agg, std::move(input), run);
  }
  // The input chunks are ignored here, as the count comes from storage.
  if (const auto* count = op.get_if<planner::LogicalCountRelTable>()) {
    return aggregate_detail::count_rel_table(*count, run);
  }
  return fail("Not an aggregate operator: " + op.to_debug_string());
}

}  // namespace ruvo::processor
