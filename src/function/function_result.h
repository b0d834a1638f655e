#pragma once

// What every scalar function works with: the argument values of one row, in
// call order, and a result that is either a new Value or the whole text of an
// error message. Functions never throw and never read an argument position the
// call does not supply (the dispatcher checks the count first).

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/value.h"

namespace ruvo {

using Args = std::span<const Value>;
using FunctionResult = Result<Value, std::string>;

// The error result carrying `message`.
inline Unexpected<std::string> fail(std::string message) {
  return Unexpected<std::string>{std::move(message)};
}
inline Unexpected<std::string> fail(std::string_view message) {
  return Unexpected<std::string>{std::string(message)};
}
inline Unexpected<std::string> fail(const char* message) {
  return Unexpected<std::string>{std::string(message)};
}

// The kind name that messages print for a value ("got {}"): the column-type
// name of the value's kind, "Any" for Null and "Time" for DTime.
std::string_view value_type_name(const Value& v);
// A value as a refusal names what it was given: "NULL", or "a value of type
// Int64" (never the value's debug form).
std::string given_value(const Value& v);

// The sequence name given to nextval or currval (`function`): the text of
// a String argument. None (`first` null) fails with "{function} requires a
// sequence name argument", any other value, Null too, with "{function}
// expects a string, got {type}".
Result<std::string_view, std::string> sequence_name_argument(std::string_view function,
                                                             const Value* first);

// The text of a key or text argument: a String's own text, "NULL" for Null,
// otherwise "Expected string, got {}" with the kind name.
Result<std::string, std::string> argument_text(const Value& v);
// The same text without a copy; it lives as long as `v`.
Result<std::string_view, std::string> argument_view(const Value& v);

}  // namespace ruvo
