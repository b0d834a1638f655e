#pragma once

// The filters on the nodes and relationships of fused hops, decided once
// per node row and once per edge instead of once per matched row.
//
// A Filter after hops is cut into its conjuncts; a conjunct that reads only
// the properties of one node of the pattern (with constants and
// parameters) becomes one flag per row of that node's table, and one that
// reads only the stored properties of one relationship becomes one flag per
// edge of its table. An edge's flag is the filter's own verdict: the
// relationship's columns are read in pieces of edges in edge order and the
// conjuncts run through the expression evaluator over them, so a Null, a
// NaN or a value of another kind compares exactly as it does after an
// Extend. A conjunct that fails to evaluate leaves the flags undecided
// (none), and the hops then run as they are.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "parser/expression.h"
#include "processor/execution_context.h"
#include "storage/table/node_table.h"
#include "storage/table/rel_table.h"

namespace ruvo::processor::hop_detail {

// The conjuncts of the filters after some hops, by the variable they read.
struct SortedConjuncts {
  std::map<std::string, std::vector<parser::Expression>> nodes;  // by node variable
  std::map<std::string, std::vector<parser::Expression>> edges;  // by relationship variable
  // What neither decides alone (another variable, two of them, ...).
  std::vector<parser::Expression> rest;
};

// The conjuncts of `filter`, added to `out`: those of a node in
// `node_vars`, those of a relationship in `rel_vars` (its properties only;
// an empty name is no variable), the others to `rest`.
void sort_conjuncts(const parser::Expression& filter, const std::set<std::string>& node_vars,
                    const std::set<std::string>& rel_vars, SortedConjuncts& out);

// One flag per row of the node table `table_id` (as `var`) that passes
// every conjunct: a comparison of a number column with a number off the
// groups' arrays, else a scan of the table with the conjuncts as its
// predicate; none when the scan fails. The table is not held by the caller.
std::optional<std::vector<uint8_t>> passing_nodes(OperatorContext& context, uint64_t table_id,
                                                  const std::string& var,
                                                  const std::vector<parser::Expression>& conjuncts,
                                                  uint64_t rows);

// One flag per edge of `table` (as `var`) that passes every conjunct,
// which reads only the table's stored properties (a deleted edge passes
// none); none when some conjunct reads anything else or fails to evaluate.
// `told_by_source`: the deleted edges are told by that end alone (the
// sources, or the destinations: the one the caller reads anyway), read from
// the table's files while its ends are not in memory.
std::optional<std::vector<uint8_t>> passing_edges(
    const OperatorContext& context, const storage::RelTable& table, const std::string& var,
    const std::vector<parser::Expression>& conjuncts,
    std::optional<bool> told_by_source = std::nullopt);

// A conjunct comparing an Int64 property of a hop's bound node with one of
// its far node (`a.x op b.y`), decided once per edge from the two columns'
// values by row number.
struct EndComparison {
  bool (*test)(int64_t, int64_t) = nullptr;
  bool swapped = false;  // written far op near
  std::vector<int64_t> near;
  std::vector<int64_t> far;
};
// A node of a hop: its variable and its table.
struct HopEnd {
  std::string var;
  uint64_t table_id = 0;
};
// The comparisons of `conjuncts`, each reading the tables when not held by
// the caller; none when one has another shape or a column holds a value
// that is not an Int64 (a Null among them).
std::optional<std::vector<EndComparison>> end_comparisons(
    OperatorContext& context, const std::vector<parser::Expression>& conjuncts, const HopEnd& near,
    const HopEnd& far);
// Clears the flags of the edges (and of the deleted ones) that fail a
// comparison.
void compare_ends(const storage::EdgeEnds& ends, bool forward,
                  const std::vector<EndComparison>& comparisons, std::vector<uint8_t>& flags);

// The input rows whose node `var` has its flag in `passing`; none when a
// chunk has no such node column.
std::optional<std::vector<DataChunk>> rows_of_passing(const std::vector<DataChunk>& input,
                                                      const std::string& var,
                                                      const std::vector<uint8_t>& passing);

}  // namespace ruvo::processor::hop_detail
