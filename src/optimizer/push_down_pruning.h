#pragma once

// Small rules that prune the top-level plan or push work into node scans.
//
// remove_unnecessary: drops a ScanNode without a table, a Projection
// without items (with its children), a Filter on the constant true and a
// Filter comparing two equal Integer constants with =.
//
// predicate_push_down: [Filter, ScanNode without predicate] becomes the
// scan with the filter's expression as its predicate. And [ScanNode v,
// traversals, Filters], where each traversal (Extend or RecursiveExtend)
// starts from v or a node an earlier one reached and binds neither its end
// nor its relationship to v, moves the conjuncts of the filters that read
// only properties of v (through operators, list literals, constants and
// parameters) into the scan's predicate, each on the right of an And; the
// other conjuncts stay as a filter. The traversals then start only from
// the rows kept, and a key comparison among them can reach the key lookup
// of the scan.
//
// projection_push_down: node scans with a column list keep only the
// columns named as variables by the top-level filters, unwinds,
// projections, sets and creates (a CreateRel also names src.id, dst.id,
// src._id and dst._id). When nothing is named the plan stays as it is.
//
// record_column_reads, its second half, runs once the plan has its final
// shape (after every other rule) and records on the operators what the
// operators after them read (`consumer_reads`), so that they produce only
// that: on each top-level Extend, OptionalExtend and RecursiveExtend the
// reads of the operators after it, when all of them can be analysed (Filter, Unwind,
// Projection, OrderBy, TopK, Aggregate, Delete, Set, Limit, Skip,
// EmptyResult; a count of a bare variable reads only its identity); on each
// top-level node scan or hash join (or one such operator wrapped alone in a
// Projection without items or a Flatten) the same, when moreover no
// variable names a column by its position and a Projection with items or
// an Aggregate replaces the columns before the result. A hash join hands
// those reads, with what its keys read, on to a side that is one node scan
// or one hash join (wrapped so or not), and records on each RecursiveExtend
// among a side's operators what the side's operators after it read with
// those. The input of an OptionalExtend, when it is one node scan or hash
// join (the OptionalExtend wrapped alone or not), gets what the operators
// after the OptionalExtend read, with the rows of the nodes it looks up.
// For a node scan, its own node handed on as it is by a Projection item or
// an Aggregate key counts as read only as far as later operators read it,
// except by the last operator that replaces the columns (whose output is
// the result). Foreach's sub-plans are plans of their own.
//
// foreign_join_push_down (per operator, bottom up): a hash join one of
// whose sides is itself a table function of an outside database
// ("duckdb_", "postgres_", "sqlite_" in any letter case) is
// marked push_down_eligible. The flag is only ever set.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>

#include "optimizer/optimizer.h"
#include "parser/expression.h"
#include "planner/logical_operator.h"

namespace ruvo::optimizer {

// Adds the variables `e` names: variables, the bases of property accesses
// and operands, function arguments, list elements, map values, and the
// parts of CASE. Constants, parameters, EXISTS, stars, list predicates and
// lambdas add nothing.
void collect_referenced_variables(const parser::Expression& e,
                                  std::unordered_set<std::string>& names);

// Adds what `e` reads to `reads` (a property of a variable as its field
// name, a variable by itself as a whole variable); false when it cannot be
// analysed completely (an EXISTS subquery, a star).
bool collect_column_reads(const parser::Expression& e, planner::ColumnReads& reads);

// What the operators after plan[position] read, or none when one of them
// cannot be analysed (or more than eight further Extends stand among them).
// A node of `nodes` that a Projection item or an Aggregate key hands on as
// it is, before the last operator that replaces the columns, is read only
// as far as the operators after it read it.
std::optional<planner::ColumnReads> reads_after(std::span<const planner::LogicalOperator> plan,
                                                size_t position,
                                                const std::set<std::string>& nodes = {});

// The same for a node scan or hash join at `position`, or none when it
// must produce every column (see record_column_reads).
std::optional<planner::ColumnReads> scan_reads_after(std::span<const planner::LogicalOperator> plan,
                                                     size_t position,
                                                     const std::set<std::string>& nodes = {});

void record_column_reads(planner::Plan& plan);

bool is_foreign_table_function(const planner::LogicalOperator& op);

planner::Plan remove_unnecessary(planner::Plan plan);
planner::Plan predicate_push_down(planner::Plan plan);
planner::Plan projection_push_down(planner::Plan plan);
void foreign_join_push_down(planner::LogicalOperator& op, const RuleServices& services);

}  // namespace ruvo::optimizer
