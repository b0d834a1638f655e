#pragma once

// The bodies of the string family that work with regular expressions; the
// family's table (scalar/string.cc) lists them beside the text bodies.

#include "function/function_result.h"

namespace ruvo::regex_bodies {

FunctionResult matches(Args args);
FunctionResult replace(Args args);
FunctionResult full_match(Args args);
FunctionResult extract(Args args);
FunctionResult extract_all(Args args);
FunctionResult split_to_array(Args args);
FunctionResult like(Args args);

}  // namespace ruvo::regex_bodies
