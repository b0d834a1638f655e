#pragma once

// The intersect: one probe side joined with several build sides on one key
// variable. A probe row survives when every build side holds a row with an
// equal key (kind-exact), and gives one row per choice of one such row from
// each side, the last side varying fastest: the probe row's cells, then the
// chosen row of each side. The build sides are the leaves of the left
// operator's Union tree, run in order before the probe side.

#include "planner/logical_operator.h"
#include "processor/operator_run.h"

namespace ruvo::processor {

// The key column among a side's names: "{v}._id", then "{v}.id", then v,
// else 0.
size_t intersect_key_column(const std::vector<std::string>& names, const std::string& variable);

ChunksResult run_intersect(ExecutionContext& context, const planner::LogicalIntersect& intersect);

}  // namespace ruvo::processor
