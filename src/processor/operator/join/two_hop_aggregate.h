#pragma once

// Two hops counted into the Aggregate after them, one middle node at a time.
//
// MATCH (a)-[:R1]->(b)-[:R2]->(c) [WHERE ...] RETURN [keys,] count(*): when
// every call is COUNT(*) or COUNT of a variable of the pattern and the keys
// read only what binds a, no row per match is built. Without keys, the
// matches through a middle node b are the pairs of one match of b back to a
// bound node a and one on to a node c, so their number is the product of
// the two counts, summed over b; a node a bound by k input rows counts k
// times. With keys, each input row gets the number of its own matches (per
// relationship out of its a, the count of c's on from that b, counted once
// per b), the rows without a match are dropped, and the Aggregate sums
// those per group, as the single hop does (extend_aggregate.h). A pair may
// go over one relationship twice and a may be c, as the plain pattern has it.
//
// The Filters after the hops may hold conjuncts on the properties of a
// alone, of b alone and of c alone (each decided once per row of the node's
// table by a scan with the conjunct as its predicate) and at most one
// equality of a property of a with a property of c (without keys), both
// stored as Int64 or both as strings: b's matches back to a are then
// counted per value (a Null in none), and each match on to c adds the count
// under c's value. Counts do not depend on the order the matches are met
// in, so the answer is the one the Extends, the Filters and the Aggregate
// give.
//
// The road is not taken (none) when it could not read exactly what the
// Extends read, under the rules of the single hop (extend_aggregate.h):
// another running transaction changed one of the tables read, a full-text
// restriction, both directions, a middle node table the second hop does not
// start from, a variable named twice, a conjunct of another shape, or a
// count past Int64.

#include <optional>
#include <span>
#include <vector>

#include "planner/logical_operator.h"
#include "processor/execution_context.h"
#include "processor/operator/join/extend_aggregate.h"

namespace ruvo::processor {

// The fused run of the Extends at plan[k] and plan[k + 1] (or after a Filter
// between them) and the operators after them up to the Aggregate, over
// `input` (the rows binding the first Extend's bound node).
std::optional<ExtendAggregate> two_hops_into_aggregate(
    std::span<const planner::LogicalOperator> plan, size_t k, const std::vector<DataChunk>& input,
    OperatorContext& context);

}  // namespace ruvo::processor
