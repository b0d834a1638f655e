#pragma once

// A single hop grouped by a small integer property of one of its ends.
//
// MATCH (a)-[e:R]->(b:T) [filters] RETURN b.k, count(*), sum(e.w): when
// the Aggregate's one key is a property of the bound node or of the far
// node whose stored values are all Int64 (no Null) and span at most
// kMaxEndGroups numbers, each row of the keyed table gets its group as a
// small number (value - lowest), and the edges are read once in edge
// order, each match adding to the array cells of its group: no row per
// match, no hash table. A far node's filter flags fold into its groups (a
// row that fails has none). Each group comes out as one row holding its
// key and its counts and totals in the fields call_field(i), for the
// Aggregate to sum as it sums rows per match (hop_detail::keyed_totals):
// the groups and their results are those of the rows per match. The
// calls may also read a number property of either end by its row number
// (EndValues), and a hop without keys folds as one group
// (one_end_group).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/data_chunk.h"
#include "function/aggregate_function.h"
#include "planner/logical_operator.h"
#include "storage/table/edge_ends.h"
#include "storage/table/node_table.h"
#include "storage/table/property_column.h"

namespace ruvo::processor::hop_detail {

// The widest span of key values grouped in an array.
inline constexpr uint64_t kMaxEndGroups = 4096;

// The Aggregate's one key when it is `var.key` of the bound or far node.
struct EndKey {
  bool far = false;
  std::string var;
  std::string key;
};
std::optional<EndKey> end_key(const planner::LogicalAggregate& agg, const std::string& bound_var,
                              const std::string& far_var);

// The group of each row of the keyed table: value - low, or kNone for a
// row `passing` (when given) leaves out.
struct EndGroups {
  static constexpr uint16_t kNone = 0xffff;
  std::vector<uint16_t> codes;
  int64_t low = 0;
  uint64_t count = 0;
};
// The groups of `table`'s rows by its column `key`; none when the column
// is missing, holds a value that is not an Int64 (a Null among them), has
// rows spilled, or spans more than kMaxEndGroups values.
std::optional<EndGroups> end_groups(const storage::NodeTable& table, const std::string& key,
                                    const std::vector<uint8_t>* passing);

// The values of a number property of one end's table by row number:
// all Int64 or all Double, `present` false for a Null.
struct EndValues {
  bool doubles = false;
  std::vector<int64_t> ints;
  std::vector<double> reals;
  std::vector<uint8_t> present;
};
// The values of `table`'s column `key`; none when the column is missing,
// has rows spilled, or holds a value that is neither an Int64 nor a Double
// (or both kinds).
std::optional<EndValues> end_values(const storage::NodeTable& table, const std::string& key);

// One call over each group's matches: their number (no words and no
// values), or the values of an Int64 relationship property (`words`) or of
// a number property of an end (`values`, of the far end when `far`),
// counted, summed, averaged (`avg`, with `sum`) or their smallest or
// largest (`extreme`, MIN or MAX). Doubles are added in an order the data
// fixes: in edge order piece by piece (the pieces' totals in their order),
// or, when only the bound node is read, in the order of its rows.
struct EndGroupCall {
  std::optional<storage::PropertyColumn::Int64Words> words;
  bool sum = false;
  std::optional<AggregateKind> extreme{};
  const EndValues* values = nullptr;
  bool far = false;
  bool avg = false;
};

// The hop read in edge order.
struct EndGroupHop {
  const storage::EdgeEnds* ends = nullptr;
  bool forward = true;
  bool key_on_far = true;
  uint64_t near_rows = 0;  // the bound end lies below this
  uint64_t far_rows = 0;   // the far end lies below this
  // How often each bound node is bound; none: every row below near_rows
  // once.
  const std::vector<uint64_t>* times = nullptr;
  const std::vector<uint8_t>* far_passing = nullptr;  // when the key is the bound node's
  // With no `times`: the bound nodes that pass their conditions.
  const std::vector<uint8_t>* near_passing = nullptr;
  const std::vector<uint8_t>* edge_passing = nullptr;
  std::vector<EndGroupCall> calls;
};

// One row per group with a match: the key under `key_field`, then each
// call's count, total, average or extreme (Null for one of no value) under
// call_field(i); none when a total is past Int64 or no group has a match.
std::optional<DataChunk> end_group_rows(const EndGroups& groups, const EndGroupHop& hop,
                                        const std::string& key_field);

// The groups of `rows` rows of one end that all fall in one group, but
// for those `passing` (when given) leaves out: the hop without keys.
EndGroups one_end_group(uint64_t rows, const std::vector<uint8_t>* passing);

// Each call's value over the matches of the one group of one_end_group
// (a count of 0 and Nulls when there is none); none when a total is past
// Int64.
std::optional<std::vector<Value>> end_group_values(const EndGroups& groups, const EndGroupHop& hop);

}  // namespace ruvo::processor::hop_detail
