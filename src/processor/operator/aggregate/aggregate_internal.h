#pragma once

// What the paths of the Aggregate operator share: the input as prepared for
// them, the group keys and their table, the results every path builds and
// the output chunks made from them, and the choice of paths.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "function/accumulator.h"
#include "function/aggregate_function.h"
#include "parser/expression.h"
#include "processor/operator/aggregate/aggregate.h"

namespace ruvo::processor::aggregate_detail {

namespace pe = parser::expr;
using parser::Expression;

// One call: its function, DISTINCT flag and its value argument (none for
// COUNT(*) and for a COUNT over a star).
struct PreparedCall {
  AggregateFunction fn;
  bool distinct = false;
  const Expression* arg = nullptr;
};

// The operator's input reduced to what it reads: per chunk, the key columns
// then one column per call with a value argument, all num_rows long. A
// column a chunk lacks is an all-null column of type Any.
struct Prepared {
  std::vector<PreparedCall> calls;
  std::vector<Expression> keys;  // the group keys, a node's spread out
  size_t num_keys = 0;
  std::vector<std::optional<size_t>> arg_column;  // per call: column in `chunks`
  std::vector<DataChunk> chunks;
  uint64_t total_rows = 0;
  // Per column of `chunks`, bounds of its values when the input's producer
  // gives them for the one field the column reads in every chunk (see
  // AggregateRun::bounds).
  std::vector<std::optional<std::pair<int64_t, int64_t>>> bounds;
};

// The input of `agg` prepared for the paths: calls resolved, keys spread,
// and each key and argument read or evaluated per chunk.
Result<Prepared, ExecutionError> prepare(const planner::LogicalAggregate& agg,
                                         const std::vector<DataChunk>& input,
                                         const AggregateRun& run);

// The paths that can take `p`, the preferred one first.
std::vector<AggregatePath> eligible_paths(const Prepared& p);

// Every chunk holds `column` with this Arrow type and this physical type.
bool all_columns_of(const Prepared& p, size_t column, arrow::Type::type type,
                    PhysicalType physical);
// Every chunk holds `column` with this Arrow type.
bool all_columns_of(const Prepared& p, size_t column, arrow::Type::type type);

// ---- group keys

// The value at `row` of `column`, Null when absent.
Value cell(const DataChunk& chunk, size_t column, uint64_t row);
// The group key of `row`: Null without keys, the key itself for one key, a
// List of the keys for several.
Value group_key(const DataChunk& chunk, size_t num_keys, uint64_t row);
// A key cell with every NaN made the one NaN of its kind, so that all NaNs
// hash alike and make one group.
Value key_cell(Value v);
// Key equality: Value equality, except that a Double or Float equals only
// one of its kind of the same sign and value, and a NaN every NaN, inside
// Lists too.
bool key_equal(const Value& a, const Value& b);

// Groups in first-met order, found by the key's hash and then key equality.
template <typename Group>
class GroupTable {
 public:
  // The group of `key`, made by `make` when new.
  template <typename Make>
  Group& find_or_add(Value key, Make&& make) {
    std::vector<size_t>& bucket = index_[key.hash64()];
    for (size_t g : bucket) {
      if (key_equal(keys_[g], key)) return groups_[g];
    }
    bucket.push_back(groups_.size());
    keys_.push_back(std::move(key));
    groups_.push_back(make());
    return groups_.back();
  }
  std::vector<Value>& keys() { return keys_; }
  std::vector<Group>& groups() { return groups_; }

 private:
  std::unordered_map<uint64_t, std::vector<size_t>> index_;
  std::vector<Value> keys_;
  std::vector<Group> groups_;
};

// One output column with a row per group: built straight into an Arrow
// array, or held as Values and converted chunk by chunk.
struct OutputColumn {
  std::shared_ptr<arrow::Array> array;
  PhysicalType type = PhysicalType::Any;
  std::vector<Value> values;  // when `array` is unset
};

// The finished groups column by column: the key columns, then one column
// per call.
struct Results {
  size_t groups = 0;
  std::vector<OutputColumn> columns;
};

// ---- keys of one variable
//
// The keys a node or relationship variable is spread over, its identity
// "_id" last, are grouped by the identity alone: it decides the others, so
// that a node is one group even when a property of it is NaN (which opens
// a group of each row as a key of its own). The others are still checked to
// hold one value per group (else the groups are made from every key).

// Every key is a field of one variable, the last its Int64 "_id".
bool spread_of_one_variable(const Prepared& p);
// The input reduced to its identity key.
Prepared identity_only(const Prepared& p);
// The key columns of the groups that numbered the rows `ids` by the
// identity (its own key column `identity`): each other key from its
// group's first row. None when some row of a group differs from it.
std::optional<std::vector<OutputColumn>> keys_by_identity(const Prepared& p,
                                                          const std::vector<uint32_t>& ids,
                                                          size_t groups, OutputColumn identity);

// The groups' keys as key columns; several keys come as one List per group.
std::vector<OutputColumn> key_columns(std::vector<Value> keys, size_t num_keys);
// Results from the groups' keys and their per-call values.
Results results_of(std::vector<Value> keys, std::vector<std::vector<Value>> values, size_t num_keys,
                   size_t num_calls);
// A column of Int64 numbers without nulls.
Result<OutputColumn, ExecutionError> int64_output(const std::vector<int64_t>& numbers);
std::vector<Accumulator> fresh_accumulators(const std::vector<PreparedCall>& calls);
Result<std::vector<Value>, ExecutionError> finalize_all(const std::vector<Accumulator>& accs);
Result<void, ExecutionError> fold(Accumulator& acc, const Value& v);
Result<void, ExecutionError> fold_column(Accumulator& acc, const arrow::Array& column);
// The key columns then the result columns, in 2048-row chunks, or in one
// chunk when some result is a List.
ChunksResult emit(const Results& results, size_t num_keys, size_t num_calls);

// ---- paths

// General and Distinct: every row folded into its group's accumulators.
Result<Results, ExecutionError> row_path(const Prepared& p);
// Only COUNT and COUNT(*) without keys: counts from chunk and column sizes.
Results count_only_path(const Prepared& p);
// No keys, only SUM, AVG, MIN and MAX: each argument column folded whole.
Result<Results, ExecutionError> global_fast_path(const Prepared& p);
// GroupedFast and DistinctFast: rows numbered by group, then each call's
// column folded per group.
Result<Results, ExecutionError> grouped_fast_path(const Prepared& p);

}  // namespace ruvo::processor::aggregate_detail
