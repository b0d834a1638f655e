#pragma once

// PlanRewriter: one left-to-right pass of a rule over a top-level plan,
// made in the plan's own storage. Each step takes operators at the read
// position and puts what replaces them at the write position, which never
// passes it: an operator kept is moved at most once and never copied, so
// a pass over a plan of a hundred thousand operators allocates nothing
// (a step that puts more operators than it took makes room by shifting
// the rest of the plan).

#include <cstddef>
#include <span>
#include <utility>

#include "planner/logical_operator.h"

namespace ruvo::optimizer {

class PlanRewriter {
 public:
  explicit PlanRewriter(planner::Plan plan) : plan_(std::move(plan)) {}

  bool done() const { return read_ >= plan_.size(); }
  // The operator `ahead` places after the read position; null past the end.
  // Valid until the next put.
  planner::LogicalOperator* peek(size_t ahead = 0) {
    return read_ + ahead < plan_.size() ? &plan_[read_ + ahead] : nullptr;
  }
  // The operators from the read position on. Valid until the next put.
  std::span<planner::LogicalOperator> rest() {
    return {plan_.data() + read_, plan_.size() - read_};
  }
  // The operator put last; null before the first.
  planner::LogicalOperator* last_put() { return write_ > 0 ? &plan_[write_ - 1] : nullptr; }

  // Puts the operator at the read position as it is.
  void keep() {
    if (write_ != read_) plan_[write_] = std::move(plan_[read_]);
    ++write_;
    ++read_;
  }
  planner::LogicalOperator take() { return std::move(plan_[read_++]); }
  void drop(size_t count = 1) { read_ += count; }
  void put(planner::LogicalOperator op) {
    if (write_ == read_) {
      plan_.insert(plan_.begin() + static_cast<std::ptrdiff_t>(read_), std::move(op));
      ++read_;
    } else {
      plan_[write_] = std::move(op);
    }
    ++write_;
  }

  // The plan put, once every operator was taken, kept or dropped.
  planner::Plan finish() && {
    plan_.erase(plan_.begin() + static_cast<std::ptrdiff_t>(write_), plan_.end());
    return std::move(plan_);
  }

 private:
  planner::Plan plan_;
  size_t read_ = 0;
  size_t write_ = 0;
};

}  // namespace ruvo::optimizer
