#pragma once

// The JSON extension: seven scalar functions over JSON held in String values
// (json_extract, json_array_length, json_valid, json_contains, json_keys,
// json_structure, json_type). Each call parses its text again; documents keep
// object members sorted by key, so every walk over members is in key order.

#include "function/function_result.h"

namespace ruvo::extension {

// The bodies, in registration order, for callers that evaluate them directly.
FunctionResult json_extract(Args args);
FunctionResult json_array_length(Args args);
FunctionResult json_valid(Args args);
FunctionResult json_contains(Args args);
FunctionResult json_keys(Args args);
FunctionResult json_structure(Args args);
FunctionResult json_type(Args args);

}  // namespace ruvo::extension
