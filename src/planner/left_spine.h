#pragma once

// Operator chains are left-deep and as deep as they are long, so the rules
// that rebuild or search expressions walk the left spine of a BinaryOp with
// a loop; only right operands (and the other kinds' parts) recurse.

#include <iterator>
#include <utility>
#include <vector>

#include "parser/expression.h"

namespace ruvo::planner {

// leaf(the leftmost operand that is not a BinaryOp), then, from the
// innermost operator out, acc = step(acc, operator): the left-to-right
// order of the chain.
template <typename Leaf, typename Step>
auto over_left_spine(const parser::expr::BinaryOp& top, Leaf leaf, Step step) {
  std::vector<const parser::expr::BinaryOp*> spine{&top};
  const parser::Expression* leftmost = top.left.get();
  while (const auto* op = leftmost->get_if<parser::expr::BinaryOp>()) {
    spine.push_back(op);
    leftmost = op->left.get();
  }
  auto acc = leaf(*leftmost);
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) acc = step(std::move(acc), **it);
  return acc;
}

}  // namespace ruvo::planner
