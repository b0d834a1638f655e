#pragma once

// explain_plan_text: the tree text that EXPLAIN answers with. One line per
// operator, "{indent}{connector}{label} [cardinality={n}]\n":
//   - indent: two spaces per level of depth;
//   - connector: none at depth 0, else "├─ "; the last child of an operator
//     has "└─ " on its own first line instead (only there: the connectors
//     inside its subtree stay as they are, and no vertical guides are
//     drawn for branches that continue);
//   - label: LogicalOperator::explain_label;
//   - n: LogicalOperator::cardinality.
// Children follow their parent, one level deeper, in LogicalOperator::
// children order. Reads the operators only.

#include <cstdint>
#include <string>

#include "planner/logical_operator.h"

namespace ruvo::processor {

std::string explain_plan_text(const planner::LogicalOperator& op, uint32_t depth);

}  // namespace ruvo::processor
