#pragma once

// Closed walks of three hops counted into the Aggregate after them.
//
// MATCH (a:T)-[:R]->(b:T)-[:R]->(c:T)-[:R]->(a) RETURN count(*) is planned
// as three Extends over one relationship table from T to T, all one way,
// the Filter that keeps the rows whose last far node is a, and an Aggregate
// without keys whose calls are all COUNT(*). A match is a choice of the
// relationships (a,b), (b,c) and (c,a), one relationship in several places
// too (a self-loop of a alone makes the walk a->a->a->a), so the matches of
// a bound node a number the sum, over its pairs (a,b) times the pair's
// repeats, of the pairs (b,c) and (c,a) that meet at one c, times their
// repeats. The lists of each node's neighbours, out and in, are laid out
// once sorted by neighbour with the repeats counted (by two counting
// passes, no comparison sort), and each pair (a,b) intersects the out-list
// of b with the in-list of a, galloping through the longer one; the pairs
// are shared among the workers. No row per path is built: the memory goes
// with the relationships, not with the paths. Reversed arrows count the
// same walks backwards, as often.
//
// The road is not taken (none) when it could not read exactly what the
// Extends read: another running transaction changed the relationship
// table or the node table (the statement's own writes are in place and
// read as they are), a full-text restriction, both directions, other
// tables, another filter or call, keys, a count past Int64, or node or
// relationship numbers past 32 bits.

#include <optional>
#include <span>
#include <vector>

#include "processor/operator/join/extend_aggregate.h"

namespace ruvo::processor {

// The fused run of the three Extends at plan[k..k+2], the closing Filter
// and the Aggregate after them, over `input` (the rows binding a).
std::optional<ExtendAggregate> cycle_into_aggregate(std::span<const planner::LogicalOperator> plan,
                                                    size_t k, const std::vector<DataChunk>& input,
                                                    OperatorContext& context);

}  // namespace ruvo::processor
