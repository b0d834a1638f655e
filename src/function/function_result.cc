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

Result<std::string, std::string> argument_text(const Value& v) {
  if (v.is_null()) return std::string("NULL");
  if (v.kind() == ValueKind::String) return v.as_string();
  return fail("Expected string, got " + std::string(value_type_name(v)));
}

}  // namespace ruvo
