/*
 * Builds the plan tree in one string by a pre-order walk, each call appending its operator's line
 * before recursing into the children.
 */
#include "processor/explain_printer.h"

#include <string_view>

namespace ruvo::processor {

namespace {

constexpr std::string_view kBranch = "├─ ";
constexpr std::string_view kLastBranch = "└─ ";

void append_tree(std::string& out, const planner::LogicalOperator& op, uint32_t depth, bool last) {
  out.append(2 * size_t{depth}, ' ');
  if (depth > 0) out += last ? kLastBranch : kBranch;
  out += op.explain_label();
  out += " [cardinality=";
  out += std::to_string(op.cardinality());
  out += "]\n";
  const auto children = op.children();
  for (size_t i = 0; i < children.size(); ++i) {
    append_tree(out, *children[i], depth + 1, i + 1 == children.size());
  }
}

}  // namespace

std::string explain_plan_text(const planner::LogicalOperator& op, uint32_t depth) {
  std::string out;
  // The starting operator is not treated as a last child, so a nonzero starting depth gives it the
  // "├─ " connector.
  append_tree(out, op, depth, false);
  return out;
}

}  // namespace ruvo::processor
