/*
 * Words the type names and refusals used in function messages, and reads text arguments. Each
 * reader gives either the text or a complete message, and argument_text is argument_view plus a
 * copy.
 */
#include "function/function_result.h"

namespace ruvo {

std::string_view value_type_name(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      return "Any";
    case ValueKind::DTime:
      return "Time";
    default:
      return value_kind_name(v.kind());
  }
}

std::string given_value(const Value& v) {
  if (v.is_null()) return "NULL";
  return "a value of type " + std::string(value_type_name(v));
}

Result<std::string_view, std::string> sequence_name_argument(std::string_view function,
                                                             const Value* first) {
  if (first == nullptr) return fail(std::string(function) + " requires a sequence name argument");
  if (first->kind() == ValueKind::String) return std::string_view(first->as_string());
  // A Null value lands here too, reported as type Any; only an absent argument takes the first
  // refusal.
  return fail(std::string(function) + " expects a string, got " +
              std::string(value_type_name(*first)));
}

Result<std::string_view, std::string> argument_view(const Value& v) {
  if (v.kind() == ValueKind::String) return std::string_view(v.as_string());
  // The literal has static storage, so this view does not depend on v.
  if (v.is_null()) return std::string_view("NULL");
  return fail("Expected string, got " + std::string(value_type_name(v)));
}

Result<std::string, std::string> argument_text(const Value& v) {
  RUVO_ASSIGN_OR_RETURN(const std::string_view text, argument_view(v));
  return std::string(text);
}

}  // namespace ruvo
