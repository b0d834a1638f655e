// Family 8: AND, OR, XOR and NOT over Bool values (a Null is not a Bool).

#include "function/scalar_body.h"

namespace ruvo {
namespace {

// A Null fails here like any other kind that is not Bool, so the operators have no third truth
// value.
Result<bool, std::string> expect_bool(const Value& v) {
  if (v.kind() != ValueKind::Bool) return fail("Expected boolean");
  return v.as_bool();
}

enum class Logic : uint8_t { And, Or, Xor };

// Both operands are checked before the operator is applied, so a false first operand of AND does
// not hide a second one that is not Bool.
template <Logic kOp>
FunctionResult logic_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const bool a, expect_bool(args[0]));
  RUVO_ASSIGN_OR_RETURN(const bool b, expect_bool(args[1]));
  switch (kOp) {
    case Logic::And:
      return Value::make_bool(a && b);
    case Logic::Or:
      return Value::make_bool(a || b);
    case Logic::Xor:
      return Value::make_bool(a != b);
  }
  // Reached by none of the three enumerators, as each case returns; it gives the function a value
  // on every path.
  return Value::make_bool(false);
}

FunctionResult not_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const bool a, expect_bool(args[0]));
  return Value::make_bool(!a);
}

constexpr std::string_view kBooleanArity = "Boolean op requires 2 arguments";

constexpr ScalarBody kBooleanBodies[] = {
    {0, "AND", 2, kBooleanArity, logic_body<Logic::And>},
    {1, "OR", 2, kBooleanArity, logic_body<Logic::Or>},
    {2, "XOR", 2, kBooleanArity, logic_body<Logic::Xor>},
    {3, "NOT", 1, {}, not_body},
};

constexpr ScalarFamilyTable kBooleanTable = {ScalarFamily::Boolean, {}, kBooleanBodies};

}  // namespace

const ScalarFamilyTable& boolean_family() { return kBooleanTable; }

}  // namespace ruvo
