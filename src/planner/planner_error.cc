#include "planner/planner_error.h"

#include <ostream>

#include "base/error.h"

namespace ruvo {

std::ostream& operator<<(std::ostream& os, const PlannerError& e) { return os << e.to_string(); }

std::string format_plan_error(const PlannerError& e) {
  return with_stage_prefix(Stage::Plan, e.to_string());
}

}  // namespace ruvo
