#pragma once

// INSTALL, LOAD and UNINSTALL of an extension inside a plan only answer:
// nothing is installed, loaded or removed. The answer is one String column
// named "message".

#include <string>

#include "planner/logical_operator.h"

namespace ruvo::processor {

inline constexpr std::string_view kExtensionMessageColumn = "message";

// The answer to the clause; the name appears as written, and LOAD compares
// it lower-cased with the extensions it describes.
std::string extension_clause_text(const planner::LogicalExtensionClause& clause);

}  // namespace ruvo::processor
