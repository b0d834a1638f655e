#pragma once

// The statements of a text given to Connection.query or execute: cut at
// every ";" outside single quotes, double quotes and backticks. Nothing else
// is recognised here (a backslash escapes nothing, comments are plain text),
// so a ";" inside a comment ends a statement. Each statement is trimmed of
// Unicode white space; empty ones are dropped.

#include <string>
#include <string_view>
#include <vector>

namespace ruvo::python::runner {

std::vector<std::string> split_statements(std::string_view text);

}  // namespace ruvo::python::runner
