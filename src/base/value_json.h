#pragma once

// The JSON form of values: externally tagged ("Null", {"Int64":7},
// {"List":[...]}), and rows as arrays of values. Spill files hold one row
// per line; update records hold single values. Writing never fails; reading
// refuses anything else with the JSON reader's error (message and position).

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json_error.h"
#include "base/result.h"
#include "base/value.h"

namespace ruvo::value_json {

// Appends the value's compact JSON form.
void encode_value(const Value& value, std::string& out);
// Appends "[" values separated by "," "]"; no line end.
void encode_row(std::span<const Value> row, std::string& out);

// Exactly one JSON array of values, optionally surrounded by whitespace.
Result<std::vector<Value>, json::JsonError> decode_row(std::string_view text);
// Exactly one value, optionally surrounded by whitespace.
Result<Value, json::JsonError> decode_value(std::string_view text);

}  // namespace ruvo::value_json
