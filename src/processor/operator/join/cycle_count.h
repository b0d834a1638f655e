#pragma once

// Closed walks of three hops counted into the Aggregate after them.
//
// MATCH (a:T)-[x:R]->(b:T)-[y:R]->(c:T)-[z:R]->(a) [WHERE ...] RETURN
// count(*) is planned as three Extends over one relationship table from T
// to T, all one way, Filters among and after them, one of them the test
// that keeps the rows whose last far node is a, and an Aggregate without
// keys whose calls are all COUNT(*). The other conjuncts of the Filters may
// each read the properties of one of a, b and c, or of one of x, y and z:
// they become flags, one per node row or per edge, decided once
// (hop_filters.h), and each hop takes the edges whose flags (its own, and
// those of the node it reaches) pass. A match is a choice of the
// relationships (a,b), (b,c) and (c,a), one relationship in several places
// too (a self-loop of a alone makes the walk a->a->a->a), so the matches of
// a bound node a number the sum, over the first hop's edges (a,b), of the
// pairs (b,c) and (c,a) of the second and third hops that meet at one c,
// times their repeats. The second hop's lists by source and the third's by
// target are laid out once sorted by neighbour with the repeats counted (by
// two counting passes, no comparison sort), and each first edge intersects
// the out-list of b with the in-list of a, galloping through the longer
// one; the edges are shared among the workers. No row per path is built:
// the memory goes with the relationships, not with the paths. Reversed
// arrows count the same walks backwards, as often.
//
// The road is not taken (none) when it could not read exactly what the
// Extends read: another running transaction changed the relationship
// table or the node table (the statement's own writes are in place and
// read as they are), a full-text restriction, both directions, other
// tables, a conjunct that reads two variables (but the closing test) or a
// flag that cannot be decided, another call, keys, a count past Int64, or
// node or relationship numbers past 32 bits.

#include <optional>
#include <span>
#include <vector>

#include "processor/operator/join/extend_aggregate.h"

namespace ruvo::processor {

// The fused run of the three Extends from plan[k], the Filters among and
// after them and the Aggregate after those, over `input` (the rows binding a).
std::optional<ExtendAggregate> cycle_into_aggregate(std::span<const planner::LogicalOperator> plan,
                                                    size_t k, const std::vector<DataChunk>& input,
                                                    OperatorContext& context);

}  // namespace ruvo::processor
