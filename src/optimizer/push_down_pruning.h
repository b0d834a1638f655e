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
// foreign_join_push_down (per operator, bottom up): a hash join one of
// whose sides is itself a table function of an outside database
// ("duckdb_", "postgres_", "sqlite_", "neo4j_" in any letter case) is
// marked push_down_eligible. The flag is only ever set.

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

bool is_foreign_table_function(const planner::LogicalOperator& op);

planner::Plan remove_unnecessary(planner::Plan plan);
planner::Plan predicate_push_down(planner::Plan plan);
planner::Plan projection_push_down(planner::Plan plan);
void foreign_join_push_down(planner::LogicalOperator& op, const RuleServices& services);

}  // namespace ruvo::optimizer
