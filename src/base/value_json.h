#pragma once

// The JSON form of values: externally tagged ("Null", {"Int64":7},
// {"List":[...]}), and rows as arrays of values. Spill files hold one row
// per line; update records hold single values. Writing never fails; reading
// refuses anything else with the JSON reader's error (message and position).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json_error.h"
#include "base/result.h"
#include "base/value.h"

namespace ruvo::value_json {

// How Double and Float values that are NaN or infinite are written. The JSON
// form proper writes them as null, which it cannot read back. Spill files,
// which only this engine reads, use the exact form: such a value is written
// as the string "inf", "-inf" or "nan:" followed by its bits in hexadecimal
// (16 digits for a Double, 8 for a Float), and reads back bit for bit.
// Finite values are written alike in both forms.
enum class FloatForm : uint8_t { Standard, Exact };

// Appends the value's compact JSON form.
void encode_value(const Value& value, std::string& out, FloatForm form = FloatForm::Standard);
// Appends "[" values separated by "," "]"; no line end.
void encode_row(std::span<const Value> row, std::string& out, FloatForm form = FloatForm::Standard);

// Exactly one JSON array of values, optionally surrounded by whitespace.
// The exact form also accepts the strings above for Double and Float.
Result<std::vector<Value>, json::JsonError> decode_row(std::string_view text,
                                                       FloatForm form = FloatForm::Standard);
// Exactly one value, optionally surrounded by whitespace.
Result<Value, json::JsonError> decode_value(std::string_view text);

}  // namespace ruvo::value_json
