#pragma once

// The multi-line layout of a one-line printed form: after every opening
// brace, parenthesis or bracket that is not closed at once, a line break;
// every field or element on its own line, four spaces deeper than its
// container and followed by a comma; the closing bracket on a line of its
// own at the container's depth. Empty brackets stay as they are. Text
// between double quotes (with backslash escapes) is copied unchanged.
//
//   Limit(LogicalLimit { limit: 10, children: [] })
// becomes
//   Limit(
//       LogicalLimit {
//           limit: 10,
//           children: [],
//       },
//   )

#include <string>
#include <string_view>

namespace ruvo::planner {

std::string pretty_form(std::string_view one_line);

}  // namespace ruvo::planner
