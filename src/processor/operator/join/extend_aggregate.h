#pragma once

// A single-hop Extend read straight into the Aggregate after it.
//
// MATCH (a)-[e:R]->(b:T) [WHERE <conjuncts each on b's properties, on
// e's, or comparing an Int64 property of a with one of b>] RETURN [keys of what binds a,] count(*),
// count(e), count(e.w), sum(e.w): when each call is one of those (COUNT(*), COUNT of a variable of
// the pattern or of a property of the relationship, SUM of a relationship property stored as Int64,
// and without keys MIN and MAX of one) and no key reads e or b (or the one key is a small integer
// property of a or b: hop_end_groups.h), no row per relationship is built.
// Through those groups (or one group, without keys) the calls may also be
// AVG of a relationship property, and COUNT, SUM, AVG, MIN and MAX of a
// number property of a or b (Int64 or Double, Nulls skipped, NaN the
// largest value as the Aggregate orders it). The far node's conjuncts
// are decided once per row of T and the relationship's once per edge (hop_filters.h); with both,
// the far node's flag joins the edge's, so each edge reads one flag. The property is read by edge
// number. Without keys the bound nodes' lists are walked, or, when they
// hold at least half of the edges, the table's edges are read once in
// edge order, each counted as often as its bound end is bound. With keys
// each input row gets the counts and totals of its own matches, the rows
// without a match are dropped, and the Aggregate sums those per group: the
// groups, their order and their results are those of the rows per match.
// Counts and exact integer totals do not depend on the order the matches
// are met in, so the answer is the one the Extend, the Filters and the
// Aggregate give.
//
// An OptionalExtend to a far node not bound before (no Filter after it;
// its own condition decides the matches as a Filter's conjuncts would)
// folds the same way, every input row kept: a row without a match counts 1
// for count(*), 0 for the other counts and Null for a sum, as its row of
// nulls would. Its required side runs here first; should the road then not
// take those rows, the OptionalExtend runs over them on its own (the result
// then ends at the OptionalExtend). When the Aggregate's one key is the
// bound node and no node is bound twice, each row is its own group: its
// node's fields and its values are the Aggregate's output, nothing hashed.
//
// The road is not taken (none) when it could not read exactly what the
// hop reads: another running transaction changed the relationship table
// or, for an Extend, the far node table (the statement's own writes are in
// place and read as they are), a full-text restriction, both directions, a
// conjunct that reads anything but the far node's or the relationship's
// properties and constants (or compares the ends' Int64 columns), or a flag that cannot be decided,
// calls of other kinds or arguments (count of an optional hop's bound node
// among them), a total past Int64 (the Aggregate reports it), a filter the
// far node scan cannot decide alone, or, with keys, no input row kept.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "planner/logical_operator.h"
#include "processor/chunk_helpers.h"
#include "processor/execution_context.h"

namespace ruvo::processor {

// The fused run of the Extend or OptionalExtend at plan[k] and the
// operators after it up to the Aggregate, over `input` (the rows binding the
// bound node, when the OptionalExtend has no required side of its own): the
// Aggregate's output and its position in the plan (or, when only the
// OptionalExtend ran, its output and k).
struct ExtendAggregate {
  ChunksResult chunks;
  size_t aggregate_at;
};

// Whether another running transaction changed rows of the table.
bool changed_by_others(const UnseenRows* unseen, uint64_t table_id);

std::optional<ExtendAggregate> extend_into_aggregate(std::span<const planner::LogicalOperator> plan,
                                                     size_t k, const std::vector<DataChunk>& input,
                                                     OperatorContext& context);

// What the fused hops share (two_hop_aggregate.h reads them too).
namespace hop_detail {

// Whether `e` is decided by the properties of the node `var` alone:
// constants, parameters and those properties under operators.
bool reads_only_node(const parser::Expression& e, const std::string& var);

// The rows of the node table `table` (as `var`) that pass `predicate`, as
// one flag per row; none when the scan fails.
std::optional<std::vector<uint8_t>> passing_rows(OperatorContext& context, const std::string& table,
                                                 uint64_t table_id, const std::string& var,
                                                 const parser::Expression& predicate,
                                                 uint64_t rows);

// The input field each call's per-row value is read from.
std::string call_field(size_t i);

// What one input row binding `node` gives: false drops the row; else one
// value per call is written, an Int64, a Null, or none when past Int64.
using RowValues = std::function<bool(uint64_t node, std::vector<std::optional<Value>>& values)>;

// The input rows `fill` keeps (with `nulls`, the rows where `bound_var` is
// Null too, given a node past every table's rows), each with its values in the fields
// call_field(i); none when a value is none or some chunk has no such node
// column, and no chunk when no row is kept.
std::optional<std::vector<DataChunk>> rows_with_values(const std::vector<DataChunk>& input,
                                                       const std::string& bound_var, bool nulls,
                                                       size_t calls, const RowValues& fill);

// The rows `rows` of `chunk` (each as often and in the order listed), with
// the Int64 columns `extra` after its own; none when they cannot be taken.
std::optional<DataChunk> rows_with_columns(
    const DataChunk& chunk, const std::vector<uint64_t>& rows,
    std::vector<std::pair<std::string, std::shared_ptr<arrow::Array>>> extra);

// The Aggregate with keys over rows_with_values, its calls all SUMs of the
// rows' values: the groups, their order and their results are those of
// the rows per match.
ChunksResult keyed_totals(const planner::LogicalAggregate& agg, std::vector<DataChunk> rows,
                          const OperatorContext& context);

// The Aggregate `agg` with its calls replaced by `calls` over `rows`, its
// result columns named as agg's own calls.
ChunksResult aggregate_with_calls(const planner::LogicalAggregate& agg,
                                  std::vector<planner::AggregateCall> calls,
                                  std::vector<DataChunk> rows, const OperatorContext& context);

// The Aggregate over rows_with_values when its one key is the bound node
// and no node is bound in two rows: each row is a group of its own, keyed
// by the node's fields as the Aggregate spreads a node, its results its
// own values; none when a node repeats or some row binds none.
std::optional<std::vector<DataChunk>> one_group_per_node(const planner::LogicalAggregate& agg,
                                                         const std::string& bound_var,
                                                         const std::vector<DataChunk>& rows);

// Whether no group key reads any of `vars`.
bool keys_read_none_of(const planner::LogicalAggregate& agg, const std::set<std::string>& vars);

}  // namespace hop_detail

}  // namespace ruvo::processor
