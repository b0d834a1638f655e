// The General and Distinct paths of Aggregate: row by row.

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "processor/execution_error.h"
#include "processor/operator/aggregate/aggregate_internal.h"

namespace ruvo::processor::aggregate_detail {
namespace {

// The values a DISTINCT call has folded for one group, by hash.
class SeenValues {
 public:
  // True when `v` is new (and now recorded); values are one as group keys
  // are (every NaN one value).
  bool insert(const Value& v) {
    Value key = key_cell(v);
    std::vector<Value>& bucket = by_hash_[key.hash64()];
    const auto same = [&key](const Value& seen) { return key_equal(seen, key); };
    if (std::any_of(bucket.begin(), bucket.end(), same)) return false;
    bucket.push_back(std::move(key));
    return true;
  }

 private:
  std::unordered_map<uint64_t, std::vector<Value>> by_hash_;
};

struct RowGroup {
  std::vector<Accumulator> accs;
  std::vector<SeenValues> seen;  // per call; used by DISTINCT calls only
};

}  // namespace

// General and Distinct: every row folded into its group's accumulators.
Result<Results, ExecutionError> row_path(const Prepared& p) {
  GroupTable<RowGroup> table;
  const Value one = Value::make_int64(1);
  for (const DataChunk& chunk : p.chunks) {
    for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
      RowGroup& g = table.find_or_add(group_key(chunk, p.num_keys, row), [&] {
        return RowGroup{fresh_accumulators(p.calls), std::vector<SeenValues>(p.calls.size())};
      });
      for (size_t i = 0; i < p.calls.size(); ++i) {
        if (!p.arg_column[i]) {
          RUVO_TRY(fold(g.accs[i], one));
          continue;
        }
        Value v = cell(chunk, *p.arg_column[i], row);
        if (v.is_null()) continue;
        // STRING_AGG joins texts as they are and other values in their
        // debug print (Int64(7)).
        if (p.calls[i].fn.kind == AggregateKind::StringAgg && v.kind() != ValueKind::String) {
          v = Value::make_string(v.to_debug_string());
        }
        if (p.calls[i].distinct && !g.seen[i].insert(v)) continue;
        RUVO_TRY(fold(g.accs[i], v));
      }
    }
  }
  std::vector<std::vector<Value>> values;
  values.reserve(table.groups().size());
  for (RowGroup& g : table.groups()) {
    RUVO_ASSIGN_OR_RETURN(std::vector<Value> group, finalize_all(g.accs));
    values.push_back(std::move(group));
  }
  return results_of(std::move(table.keys()), std::move(values), p.num_keys, p.calls.size());
}

}  // namespace ruvo::processor::aggregate_detail
