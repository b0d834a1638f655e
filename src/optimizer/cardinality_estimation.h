#pragma once

// cardinality_estimation (per operator): bottom up, every operator's
// `cardinality` field gets an estimate of its output rows. Leaf scans read
// the table statistics (a node scan falls back to 1000 rows, a
// relationship scan to 5000; a node table named "empty" has none); a node
// scan with a full-text query is capped by the index's match count. Every
// other kind derives its estimate from its inputs by a fixed formula
// (kKindEstimates in the source). Float formulas convert back with
// saturate_to_u64; integer products wrap.
//
// The full-text counter is asked only about indexes the catalog knows,
// under names that stay inside the database's index folder; any other
// name leaves the estimate as the statistics gave it.

#include <cstdint>

#include "optimizer/optimizer.h"
#include "planner/logical_operator.h"

namespace ruvo::optimizer {

// Truncation toward zero; NaN and negatives give 0, values beyond the range
// the largest u64.
uint64_t saturate_to_u64(double value);

void cardinality_estimation(planner::LogicalOperator& op, const RuleServices& services);

}  // namespace ruvo::optimizer
