/*
 * Prints a planner error to a stream as its message.
 */
#include "planner/planner_error.h"

#include <ostream>

#include "base/error.h"

namespace ruvo {

std::ostream& operator<<(std::ostream& os, const PlannerError& e) { return os << e.to_string(); }

}  // namespace ruvo
