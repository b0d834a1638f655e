// Family 1: the comparison operators and the null tests (function/value_order.h
// holds the rules).

#include "function/scalar_body.h"
#include "function/value_order.h"

namespace ruvo {
namespace {

// A NaN is equal to nothing, itself included, as IEEE comparison has it.
FunctionResult equal_body(Args args) { return Value::make_bool(values_match(args[0], args[1])); }
FunctionResult not_equal_body(Args args) {
  return Value::make_bool(!values_match(args[0], args[1]));
}

// True for the orderings whose flag is set; false beside a NaN, which is
// neither less nor greater than any number (ORDER BY alone puts it last).
template <bool kLess, bool kEqual, bool kGreater>
FunctionResult ordering_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const Ordering o, compare_values(args[0], args[1]));
  if (is_nan_number(args[0]) || is_nan_number(args[1])) return Value::make_bool(false);
  return Value::make_bool(o == Ordering::Less ? kLess : (o == Ordering::Equal ? kEqual : kGreater));
}

template <bool kWantNull>
FunctionResult null_test(Args args) {
  return Value::make_bool(args[0].is_null() == kWantNull);
}

constexpr std::string_view kComparisonArity = "Comparison requires 2 arguments";

constexpr ScalarBody kComparisonBodies[] = {
    {0, "=", 2, kComparisonArity, equal_body},
    {1, "<>", 2, kComparisonArity, not_equal_body},
    {2, "<", 2, kComparisonArity, ordering_body<true, false, false>},
    {3, "<=", 2, kComparisonArity, ordering_body<true, true, false>},
    {4, ">", 2, kComparisonArity, ordering_body<false, false, true>},
    {5, ">=", 2, kComparisonArity, ordering_body<false, true, true>},
    {6, "IS NULL", 1, {}, null_test<true>, true},
    {7, "IS NOT NULL", 1, {}, null_test<false>, true},
};

constexpr ScalarFamilyTable kComparisonTable = {ScalarFamily::Comparison, {}, kComparisonBodies};

}  // namespace

const ScalarFamilyTable& comparison_family() { return kComparisonTable; }

}  // namespace ruvo
