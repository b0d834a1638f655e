#pragma once

// Plans that serve many parameter values. A read-only query whose
// references stand only where a value is compared with a property (a value
// of a MATCH node pattern's property map, an operand of a comparison in a
// WHERE whose other operand is a property of a variable) is planned once
// with its references kept; each run puts its values into the places of
// the references in a copy of that plan made once (PatchedPlan). Scalar values only (a non-negative
// Int64 or Double, a String, a Bool): their literals are single constants, so the plan with the
// values put in is the plan of the text with the literals written in. The connection checks that
// once, on the values of the first run, before it keeps the plan.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "parser/parameter_values.h"
#include "parser/statement.h"
#include "planner/logical_operator.h"
#include "processor/operator/scan/key_row.h"

namespace ruvo::main {

// Whether every value is one whose literal is a single constant.
bool scalar_parameters(const parser::ParameterMap& values);

// The names of the values with their kinds, for a plan-cache key: a plan
// kept for one set of kinds never serves another.
std::string parameter_signature(const parser::ParameterMap& values);

// How many references `statement` holds where a kept plan may take them;
// none when the statement is not a read-only query of MATCH, WHERE and
// RETURN clauses.
std::optional<size_t> placeable_references(const parser::Statement& statement);

// A copy of `plan` with every reference it holds replaced by its value.
planner::Plan with_parameter_values(const planner::Plan& plan, const parser::ParameterMap& values);

// A kept plan's own copy, made once, whose places where references stood
// are found once and take each run's values in place: a run costs its
// values, not a copy of the plan. One run at a time: it is busy while a run
// reads it, and a run that finds it busy takes a copy instead.
class PatchedPlan {
 public:
  explicit PatchedPlan(const planner::Plan& kept);
  PatchedPlan(const PatchedPlan&) = delete;
  PatchedPlan& operator=(const PatchedPlan&) = delete;

  // Holds the plan for one run, which sees the values put in last; while
  // it is held the plan is busy.
  class Run {
   public:
    explicit Run(PatchedPlan& patched) : patched_(patched) { patched_.busy_ = true; }
    ~Run() { patched_.busy_ = false; }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    const planner::Plan& plan() const { return patched_.plan_; }

   private:
    PatchedPlan& patched_;
  };

  bool busy() const { return busy_; }
  // The plan's one-row lookup shape, found once (none: it has none).
  const std::optional<processor::KeyRowShape>& key_row() const { return key_row_; }
  // Puts the values in (not while busy); false, with the plan not to be
  // run, when one of them is missing or has no single constant (the caller
  // then copies the kept plan as with_parameter_values does).
  bool place(const parser::ParameterMap& values);

 private:
  bool busy_ = false;
  struct ExpressionPlace {
    parser::Expression* expression;
    std::string name;
  };
  struct BoundPlace {
    std::optional<Value>* bound;
    std::string name;
  };
  planner::Plan plan_;
  std::vector<ExpressionPlace> expressions_;
  std::vector<BoundPlace> bounds_;
  std::optional<processor::KeyRowShape> key_row_;
};

}  // namespace ruvo::main
