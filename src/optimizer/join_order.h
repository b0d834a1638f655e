#pragma once

// join_optimization: the runs of top-level node scans, relationship scans,
// filters, hash joins and cross products (segments) are rebuilt as one join
// tree chosen by dynamic programming over the subsets of their relations.
//
// Relations are found through the joins of a segment: a leaf scan, table
// function, unwind or relationship count is a relation; a join side that
// is a join is searched further (a wrapper of one operator counts as that
// operator); any other side is kept whole as one opaque relation, binding
// the variables it binds. Edges come from the equalities among the
// conjuncts of the top-level filters whose operands each read variables of
// one relation, two different ones, through property access and arithmetic
// alone (a.x = b.y, b.id = i + 1), and carry their predicate. The joins' own
// keys are kept.
//
// Cost: a split with an edge costs min(card) + costs + card(U) card(V) / 10,
// one without an edge its product plus 1e9. Of equal costs the split found
// first stays. A join's keys are every kept key and edge predicate that
// ties its two halves (each once, as written); the smaller half builds,
// ties go to the right half. No key: a cross product. 2 to 15 relations
// are ordered; a segment with fewer, more, relations that share a
// variable, or a join key that cannot be placed is left as it is.
//
// The rebuilt tree takes the place of the segment's scans and joins, and
// the segment's filters follow it. Afterwards a top-level filter that is
// one join equality is dropped where an earlier top-level join carries it
// as a key; every other filter stays.

#include "parser/expression.h"
#include "planner/logical_operator.h"

namespace ruvo::optimizer {

// a.x = b.y, a = b, a.x = b: an equality whose operands reduce (through
// property bases) to two different variables.
bool is_join_equality(const parser::Expression& e);

planner::Plan join_optimization(planner::Plan plan);

}  // namespace ruvo::optimizer
