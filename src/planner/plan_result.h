#pragma once

// What planning returns: a value, or the PlannerError whose message is the
// text shown behind "Plan error: ".

#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "planner/planner_error.h"

namespace ruvo::planner {

template <typename T>
using PlanResult = Result<T, PlannerError>;

inline Unexpected<PlannerError> plan_error(std::string_view message) {
  return Unexpected<PlannerError>{PlannerError::make(message)};
}

}  // namespace ruvo::planner
