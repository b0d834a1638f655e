// Family 9: null handling, type inspection, size, user errors and
// greatest/least.

#include "function/scalar_body.h"
#include "function/value_order.h"

namespace ruvo {
namespace {

FunctionResult coalesce_body(Args args) {
  for (const Value& v : args) {
    if (!v.is_null()) return v;
  }
  return Value::null();
}

FunctionResult typeof_body(Args args) {
  if (args.empty()) return Value::make_string("NULL");
  return Value::make_string(std::string(value_type_name(args[0])));
}

// Null where the two are equal as "=" finds them; a Null second argument
// equals nothing, so the first comes back.
FunctionResult nullif_body(Args args) {
  if (values_match(args[0], args[1])) return Value::null();
  return args[0];
}

FunctionResult size_body(Args args) {
  const Value& v = args[0];
  switch (v.kind()) {
    case ValueKind::Null:
      return Value::null();
    case ValueKind::String:
      return Value::make_int64(static_cast<int64_t>(v.as_string().size()));
    case ValueKind::List:
      return Value::make_int64(static_cast<int64_t>(v.as_list().size()));
    case ValueKind::Map:
      return Value::make_int64(static_cast<int64_t>(v.as_map().size()));
    default:
      return fail("SIZE does not support type " + std::string(value_type_name(v)));
  }
}

FunctionResult error_body(Args args) {
  const Value& v = args[0];
  if (v.kind() == ValueKind::String) return fail(v.as_string());
  if (v.is_null()) return fail("user-triggered error");
  return fail(v.to_debug_string());
}

FunctionResult pg_isready_body(Args) { return Value::make_bool(true); }

// The earliest non-Null argument that no later one beats; kWanted is the
// ordering a later argument must have against the best to replace it.
template <Ordering kWanted>
FunctionResult extreme_body(Args args) {
  const Value* best = nullptr;
  for (const Value& v : args) {
    if (v.is_null()) continue;
    if (best == nullptr) {
      best = &v;
      continue;
    }
    RUVO_ASSIGN_OR_RETURN(const Ordering o, compare_values(v, *best));
    if (o == kWanted) best = &v;
  }
  return best == nullptr ? Value::null() : *best;
}

FunctionResult constant_or_null_body(Args args) {
  if (args[0].is_null() || args[1].is_null()) return Value::null();
  return args[0];
}

constexpr ScalarBody kUtilityBodies[] = {
    {0, "coalesce", 0, {}, coalesce_body, true, kAnyMoreArgs},
    {1, "ifnull", 0, {}, coalesce_body, true, kAnyMoreArgs},
    {2, "typeof", 0, {}, typeof_body, false, 1},
    {3, "NULLIF", 2, "NULLIF requires 2 arguments", nullif_body, true},
    {4, "SIZE", 1, "SIZE requires 1 argument", size_body},
    {5, "ERROR", 1, "ERROR requires 1 argument", error_body},
    {6, "pg_isready", 0, {}, pg_isready_body},
    {7, "GREATEST", 1, "GREATEST requires at least one argument", extreme_body<Ordering::Greater>,
     false, kAnyMoreArgs},
    {8, "LEAST", 1, "LEAST requires at least one argument", extreme_body<Ordering::Less>, false,
     kAnyMoreArgs},
    {9, "CONSTANT_OR_NULL", 2, "CONSTANT_OR_NULL requires 2 arguments", constant_or_null_body},
};

constexpr ScalarFamilyTable kUtilityTable = {ScalarFamily::Utility, {}, kUtilityBodies};

}  // namespace

const ScalarFamilyTable& utility_family() { return kUtilityTable; }

}  // namespace ruvo
