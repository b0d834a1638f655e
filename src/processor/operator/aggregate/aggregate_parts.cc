/*
 * Splits an aggregation into a rewritten partial aggregate and a merge that folds its output rows
 * together by group key. `start` builds the partial plan and the layout of its columns, `partial`
 * runs that plan, `merge` finds or opens a group per row and folds the row in, and `finish` turns
 * the states into output chunks. `partial` only reads what `start` built, while `merge` and
 * `finish` change the shared State, so `finish` comes last and, as it moves the groups out, once.
 */
#include "processor/operator/aggregate/aggregate_parts.h"

#include <arrow/api.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "function/accumulator.h"
#include "function/function_registry.h"
#include "planner/aggregate_names.h"
#include "processor/operator/aggregate/aggregate_internal.h"

namespace ruvo::processor {

namespace {

// Counts and sums add up across parts, extremes are folded again, and Avg goes through its sum and
// count. A kind added here also needs its cases in `open_state`, `fold` and `result`, whose
// default branches treat a call as an extreme.
bool merges(AggregateKind kind) {
  switch (kind) {
    case AggregateKind::Count:
    case AggregateKind::CountStar:
    case AggregateKind::Sum:
    case AggregateKind::Avg:
    case AggregateKind::Min:
    case AggregateKind::Max:
      return true;
    default:
      return false;
  }
}

// The Int64 value of a count cell (a count is never Null).
int64_t count_cell(const DataChunk& chunk, size_t column, uint64_t row) {
  const std::optional<Value> v = chunk.get_value(column, row);
  return v && v->kind() == ValueKind::Int64 ? v->as_int64() : 0;
}

}  // namespace

struct AggregateParts::State {
  // How the partial results of one call are merged.
  struct MergedCall {
    AggregateFunction fn;
    // The call's first partial column (AVG has two: its SUM, then its COUNT).
    size_t partial = 0;
  };

  // The merged states of one call, one entry per group.
  struct CallStates {
    std::vector<int64_t> counts;        // Count, CountStar; Avg's count
    std::vector<NumericTotal> totals;   // Sum, Avg
    std::vector<Accumulator> extremes;  // Min, Max
  };

  // Borrowed, not owned: `finish` still reads its `group_by` and calls, so the plan must outlive
  // this object.
  const planner::LogicalAggregate* agg = nullptr;
  planner::LogicalAggregate partial_agg;
  planner::LogicalOperator partial_op;
  std::vector<MergedCall> calls;
  // Columns that follow the keys in a partial chunk. An AVG takes two, so AVG and MAX together
  // make 3.
  size_t partial_calls = 0;
  // Known once a part gave its groups.
  std::optional<size_t> num_keys;
  std::vector<std::string> key_names;
  bool merged = false;
  // The groups: their keys (one Value, a List for several keys), found by
  // the key's hash and then key equality through `next`.
  std::vector<Value> keys;
  std::unordered_map<uint64_t, uint32_t> first;
  std::vector<uint32_t> next;
  // Indexed by call, in the order of `calls`; the vectors inside are indexed by group, in step
  // with `keys` and `next`.
  std::vector<CallStates> states;
  // The output of a part without groups, given when no part had any.
  std::vector<DataChunk> no_groups;

  // The group of `key`, opened when new.
  uint32_t group_of(Value key) {
    const uint64_t hash = key.hash64();
    // `keys.size()` is the index a new group will get, so this must run before the key is
    // appended.
    const auto [at, added] = first.try_emplace(hash, static_cast<uint32_t>(keys.size()));
    if (!added) {
      for (uint32_t g = at->second; g != UINT32_MAX; g = next[g]) {
        if (aggregate_detail::key_equal(keys[g], key)) return g;
      }
      // A new group with a known hash goes to the head of its chain. If group 0 has the hash and
      // group 3 collides with it, next[3] becomes 0 and `first` gives 3; UINT32_MAX ends the
      // chain.
      next.push_back(at->second);
      at->second = static_cast<uint32_t>(keys.size());
    } else {
      next.push_back(UINT32_MAX);
    }
    keys.push_back(std::move(key));
    // Each call opens its state along with the key, so that index g is valid in the vectors its
    // kind uses.
    for (size_t c = 0; c < calls.size(); ++c) open_state(c);
    return static_cast<uint32_t>(keys.size() - 1);
  }

  void open_state(size_t c) {
    CallStates& s = states[c];
    switch (calls[c].fn.kind) {
      case AggregateKind::Count:
      case AggregateKind::CountStar:
        s.counts.push_back(0);
        break;
      case AggregateKind::Avg:
        s.counts.push_back(0);
        s.totals.emplace_back();
        break;
      case AggregateKind::Sum:
        s.totals.emplace_back();
        break;
      default:
        s.extremes.emplace_back(calls[c].fn);
        break;
    }
  }

  Result<void, ExecutionError> fold(size_t c, uint32_t g, const DataChunk& chunk, uint64_t row) {
    CallStates& s = states[c];
    // Keys come first in a partial chunk. With 2 keys, AVG then COUNT, the sum is column 2, the
    // AVG's count 3 and the COUNT 4. `merge` sets `num_keys` before any fold.
    const size_t column = *num_keys + calls[c].partial;
    const auto add_total = [&](size_t at) -> Result<void, ExecutionError> {
      const std::optional<Value> v = chunk.get_value(at, row);
      // A Null partial sum adds nothing, so it leaves the total of the other parts as it is.
      if (!v || v->is_null()) return {};
      if (auto added = s.totals[g].add(*v); !added) return fail(added.error());
      return {};
    };
    switch (calls[c].fn.kind) {
      case AggregateKind::Count:
      case AggregateKind::CountStar:
        // Partial counts are added, not counted: parts with 3 and 5 rows in a group give 8, not 2.
        s.counts[g] += count_cell(chunk, column, row);
        return {};
      case AggregateKind::Avg:
        s.counts[g] += count_cell(chunk, column + 1, row);
        return add_total(column);
      case AggregateKind::Sum:
        return add_total(column);
      default: {
        const std::optional<Value> v = chunk.get_value(column, row);
        if (!v || v->is_null()) return {};
        if (auto updated = s.extremes[g].update(*v); !updated) return fail(updated.error());
        return {};
      }
    }
  }

  Result<Value, ExecutionError> result(size_t c, uint32_t g) const {
    const CallStates& s = states[c];
    switch (calls[c].fn.kind) {
      case AggregateKind::Count:
      case AggregateKind::CountStar:
        return Value::make_int64(s.counts[g]);
      case AggregateKind::Avg:
        // A group without counted values gives Null and avoids a division by zero.
        if (s.counts[g] == 0) return Value::null();
        // Dividing merged totals weighs parts by their rows: sums 10 and 2 with counts 4 and 2
        // give 12 / 6 = 2, where averaging the parts' 2.5 and 1 would give 1.75.
        return Value::make_double(s.totals[g].as_double() / static_cast<double>(s.counts[g]));
      case AggregateKind::Sum: {
        auto v = s.totals[g].value();
        if (!v) return fail(v.error());
        return std::move(*v);
      }
      default: {
        auto v = s.extremes[g].finalize();
        if (!v) return fail(v.error());
        return std::move(*v);
      }
    }
  }
};

std::optional<AggregateParts> AggregateParts::start(const planner::LogicalAggregate& agg) {
  if (!agg.children.empty()) return std::nullopt;
  auto state = std::make_unique<State>();
  state->agg = &agg;
  state->partial_agg.group_by = agg.group_by;
  for (const planner::AggregateCall& call : agg.aggregates) {
    // A DISTINCT call (its name has the suffix) folds a value once per
    // group, which parts apart cannot know.
    if (std::string_view(call.first).ends_with("_DISTINCT")) return std::nullopt;
    const AggregateFunction* fn = builtin_aggregate(call.first);
    if (fn == nullptr || !merges(fn->kind)) return std::nullopt;
    // The size is read before the call's own columns are appended, so it is the index of the first
    // of them.
    State::MergedCall merged{*fn, state->partial_agg.aggregates.size()};
    if (fn->kind == AggregateKind::Avg) {
      state->partial_agg.aggregates.emplace_back("SUM", call.second);
      state->partial_agg.aggregates.emplace_back("COUNT", call.second);
    } else {
      state->partial_agg.aggregates.push_back(call);
    }
    state->calls.push_back(std::move(merged));
  }
  state->partial_calls = state->partial_agg.aggregates.size();
  state->states.resize(state->calls.size());
  state->partial_op = planner::LogicalOperator(state->partial_agg);
  return AggregateParts(std::move(state));
}

AggregateParts::AggregateParts(std::unique_ptr<State> state) : state_(std::move(state)) {}
AggregateParts::AggregateParts(AggregateParts&&) noexcept = default;
AggregateParts& AggregateParts::operator=(AggregateParts&&) noexcept = default;
AggregateParts::~AggregateParts() = default;

ChunksResult AggregateParts::partial(std::vector<DataChunk> part, const AggregateRun& run) const {
  return execute_aggregate(state_->partial_op, std::move(part), run);
}

Result<void, ExecutionError> AggregateParts::merge(std::vector<DataChunk> partial_groups) {
  State& s = *state_;
  for (const DataChunk& chunk : partial_groups) {
    // Also keeps the unsigned subtraction below from wrapping around.
    if (chunk.num_columns() == 0 || chunk.num_columns() < s.partial_calls) continue;
    // The key count comes from the chunk's width, not from `group_by`, since `prepare` may spread
    // one node variable over several key columns. 5 columns with 3 partial calls mean 2 keys.
    const size_t num_keys = chunk.num_columns() - s.partial_calls;
    if (!s.num_keys) {
      s.num_keys = num_keys;
      const std::vector<std::string>& names = chunk.field_names();
      s.key_names.assign(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(
                                                            std::min(num_keys, names.size())));
    } else if (*s.num_keys != num_keys) {
      return fail("The parts of an aggregation gave different group keys");
    }
    for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
      const uint32_t g = s.group_of(aggregate_detail::group_key(chunk, num_keys, row));
      for (size_t c = 0; c < s.calls.size(); ++c) RUVO_TRY(s.fold(c, g, chunk, row));
    }
  }
  // The loop only read the chunks, so they can still be moved here. While no group exists, a later
  // part replaces the one held.
  if (s.keys.empty()) s.no_groups = std::move(partial_groups);
  s.merged = true;
  return {};
}

bool AggregateParts::merged_any() const { return state_->merged; }

ChunksResult AggregateParts::finish() {
  State& s = *state_;
  if (s.keys.empty() && !s.agg->group_by.empty()) return std::move(s.no_groups);
  const size_t num_keys = s.num_keys.value_or(0);
  std::vector<std::vector<Value>> values(s.keys.size());
  for (uint32_t g = 0; g < s.keys.size(); ++g) {
    values[g].reserve(s.calls.size());
    for (size_t c = 0; c < s.calls.size(); ++c) {
      RUVO_ASSIGN_OR_RETURN(Value v, s.result(c, g));
      values[g].push_back(std::move(v));
    }
  }
  aggregate_detail::Results results =
      aggregate_detail::results_of(std::move(s.keys), std::move(values), num_keys, s.calls.size());
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> chunks,
                        aggregate_detail::emit(results, num_keys, s.calls.size()));
  std::vector<std::string> names = s.key_names;
  // Names come from the original calls, so an AVG gets one name and its partial SUM and COUNT
  // don't show.
  for (std::string& name : planner::aggregate_output_names(s.agg->aggregates)) {
    names.push_back(std::move(name));
  }
  for (DataChunk& chunk : chunks) chunk = std::move(chunk).with_field_names(names);
  return chunks;
}

}  // namespace ruvo::processor
