// List functions: Null elements, nested lists, kind-exact equality, the
// sort order with pairs that do not compare, range limits and every error.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "function_calls.h"

namespace ruvo {
namespace {

using namespace testing_values;  // NOLINT

// Positions count from 1 for the caller but from 0 in the bounds message: element 3 of a
// two-element list reports index 2. list_concat splices lists one level deep and takes other
// values, Null included, as single elements, so [1], 2, Null, [3, 4] gives [1, 2, Null, 3, 4].
// Append and push_front never splice: pushing [0] onto [1] gives [[0], 1].
TEST(ListTest, BuildAccessAndEdit) {
  // Slices include both ends, so 2 to 3 of [1, 2, 3, 4] is [2, 3], and leaving out the end runs to
  // the last element. An end before the start and an end past the list share one message, while
  // positions below 1 have their own.
  run_calls({
      {"list_creation", {}, L({})},
      {"array_value", {I(1), N(), L({I(2)})}, L({I(1), N(), L({I(2)})})},
      {"list_extract", {L({I(10), I(20)}), I(2)}, I(20)},
      {"list_extract", {L({I(10), I(20)}), I(3)}, Err("Index 2 out of bounds")},
      {"list_extract", {L({I(10), I(20)}), I(0)}, Err("List index must be >= 1")},
      {"list_extract", {L({I(10)}), D(1)}, Err("Index must be integer")},
      {"list_extract", {S("ab"), I(1)}, Err("Expected list")},
      {"list_extract",
       {Value::make_struct({{"a", I(1)}}), I(1)},
       Err("A map or struct is looked up by a STRING key, not by a value of type Int64")},
      {"list_extract", {L({I(10)})}, Err("list_extract requires 2 arguments")},
      {"list_concat", {L({I(1)}), I(2), N(), L({I(3), I(4)})}, L({I(1), I(2), N(), I(3), I(4)})},
      {"array_cat", {L({L({I(1)})}), L({})}, L({L({I(1)})})},
      {"list_len", {L({N(), N()})}, I(2)},
      {"list_len", {N()}, Err("Expected list")},
      {"list_reverse", {L({I(1), N(), S("a")})}, L({S("a"), N(), I(1)})},
      {"list_append", {L({I(1)}), N()}, L({I(1), N()})},
      {"array_push_front", {L({I(1)}), L({I(0)})}, L({L({I(0)}), I(1)})},
      {"list_slice", {L({I(1), I(2), I(3), I(4)}), I(2), I(3)}, L({I(2), I(3)})},
      {"array_slice", {L({I(1), I(2), I(3)}), I(2)}, L({I(2), I(3)})},
      {"list_slice", {L({I(1), I(2), I(3)}), I(3), I(3)}, L({I(3)})},
      {"list_slice", {L({I(1), I(2), I(3)}), I(4)}, Err("Slice start index out of bounds")},
      {"list_slice", {L({I(1), I(2), I(3)}), I(3), I(2)}, Err("Slice end index out of bounds")},
      {"list_slice", {L({I(1), I(2), I(3)}), I(1), I(4)}, Err("Slice end index out of bounds")},
      {"list_slice", {L({I(1)}), I(0)}, Err("Slice start index must be >= 1")},
      {"list_slice", {L({I(1)}), I(1), I(0)}, Err("Slice end index must be >= 1")},
      {"list_slice", {L({I(1)}), S("1")}, Err("Slice start must be integer")},
      {"list_slice", {L({I(1)}), I(1), D(1)}, Err("Slice end must be integer")},
      {"list_slice", {L({})}, Err("list_slice requires 2 arguments")},
  });
}

// Elements are found as "=" finds them: numbers of any kind by value.
TEST(ListTest, SearchMatchesAsEquals) {
  // Null finds Null, but NaN does not find NaN. Text never equals a number here, so "1" is not
  // found by 1. list_position gives the first of several hits, counted from 1. In list_has_all a
  // Null in the second list need not be present in the first: [1, 2] has all of [2, Null]. In
  // list_has_any a shared Null is enough for true.
  run_calls({
      {"list_contains", {L({I(1), I(2)}), D(1.0)}, B(true)},
      {"list_contains", {L({I(1), I(2)}), D(1.5)}, B(false)},
      {"list_contains", {L({S("1")}), I(1)}, B(false)},
      {"array_has", {L({I(1), N()}), N()}, B(true)},
      {"list_contains", {L({D(kNaN)}), D(kNaN)}, B(false)},
      {"list_contains", {L({L({I(1), N()})}), L({I(1), N()})}, B(true)},
      {"list_position", {L({I(5), I(6), I(5)}), I(5)}, I(1)},
      {"list_indexof", {L({I(5)}), I32(5)}, I(1)},
      {"list_position", {L({I(3), D(5.0)}), I(5)}, I(2)},
      {"list_count", {L({I(5), I(6), I(5)}), I(5)}, I(2)},
      {"list_count", {L({I(5), D(5.0), I(6)}), I(5)}, I(2)},
      {"list_has_all", {L({I(1), I(2)}), L({I(2), N()})}, B(true)},
      {"list_has_all", {L({I(1)}), L({})}, B(true)},
      {"list_has_all", {L({I(1)}), L({I(3)})}, B(false)},
      {"list_has_all", {L({I(1)}), I(1)}, Err("Expected list")},
      {"list_has_any", {L({I(1), N()}), L({N()})}, B(true)},
      {"list_has_any", {L({I(1)}), L({D(1)})}, B(true)},
      {"list_has_any", {L({I(1)}), L({D(1.5)})}, B(false)},
      {"list_has_any", {L({I(1)}), I(1)}, Err("Expected list for second argument")},
  });
}

// Null sorts lowest and NaN above the other numbers, so list_min of [3, Null, 1] is Null and
// list_max of [1, NaN, 2] is NaN. list_distinct and list_unique drop Nulls and, unlike
// list_contains, keep 1 and 1.0 apart: [1, 1.0, 1, Null, "1"] has three distinct values.
TEST(ListTest, SortMinMaxAndDistinct) {
  // Values that do not compare are treated as ties. In [2, "a", 1] the text ties with both
  // neighbours and the list stays as it is, although 1 is less than 2. Such ties are not
  // transitive, so another sorting algorithm could give another order. list_min scans the same
  // list past the text and still finds 1.
  run_calls({
      {"list_sort", {L({I(3), N(), I(1)})}, L({N(), I(1), I(3)})},
      {"list_reverse_sort", {L({I(3), N(), I(1)})}, L({I(3), I(1), N()})},
      {"list_sort", {L({I(2), S("a"), I(1)})}, L({I(2), S("a"), I(1)})},
      {"list_sort", {L({D(kNaN), D(1), I(2), D(1.5)})}, L({D(1), D(1.5), I(2), D(kNaN)})},
      {"list_reverse_sort", {L({D(1), D(kNaN)})}, L({D(kNaN), D(1)})},
      {"list_sort", {L({S("b"), S("B"), S("ab"), S("a")})}, L({S("B"), S("a"), S("ab"), S("b")})},
      // An Int32 and an Int64 do not compare: the pair keeps its order.
      {"list_sort", {L({I32(2), I(1)})}, L({I32(2), I(1)})},
      {"list_sort", {L({B(true), B(false)})}, L({B(false), B(true)})},
      {"list_min", {L({I(3), N(), I(1)})}, N()},
      {"list_max", {L({N(), I(3)})}, I(3)},
      {"list_max", {L({I(1), D(kNaN), I(2)})}, D(kNaN)},
      {"list_min", {L({})}, N()},
      {"list_min", {L({I(2), S("a"), I(1)})}, I(1)},
      {"list_distinct", {L({I(1), D(1.0), I(1), N()})}, L({I(1), D(1.0)})},
      {"list_distinct", {L({L({I(1)}), L({I(1)}), S("1")})}, L({L({I(1)}), S("1")})},
      {"list_unique", {L({I(1), D(1.0), I(1), N(), S("1")})}, I(3)},
      {"list_any_value", {L({N(), I(4), I(5)})}, I(4)},
      {"list_any_value", {L({N()})}, N()},
  });
}

// Nulls are skipped, and an empty list gives the neutral value, 0 for a sum and 1 for a product.
// Integers are added as Int64 with an overflow check: 9007199254740992 + 1 must come out exactly,
// which a double cannot represent. One Double element makes the result a Double, as in 1 + 2.5 =
// 3.5. Int32 elements are refused.
TEST(ListTest, SumProductAndText) {
  // list_to_string takes the delimiter first. A Null element is left out together with its
  // delimiter, but a Null delimiter is printed as text, which gives "aNULLb".
  run_calls({
      {"list_sum", {L({I(1), I(2)})}, I(3)},
      {"list_sum", {L({I(1), D(2.5)})}, D(3.5)},
      {"list_sum", {L({})}, I(0)},
      {"list_sum", {L({N(), I(4)})}, I(4)},
      {"list_sum", {L({I(kMax), I(kMax)})}, Err("Int64 addition overflow")},
      {"list_sum", {L({I(kMax), I(1)})}, Err("Int64 addition overflow")},
      {"list_sum", {L({I(9007199254740992), I(1)})}, I(9007199254740993)},
      {"list_product", {L({I(4294967296), I(4294967296)})}, Err("Int64 multiplication overflow")},
      {"list_product", {L({I(3), N(), I(-5)})}, I(-15)},
      {"list_sum", {L({S("a")})}, Err("LIST_SUM requires numeric list")},
      {"list_sum", {L({I32(1)})}, Err("LIST_SUM requires numeric list")},
      {"list_product", {L({})}, I(1)},
      {"list_product", {L({I(2), I(3), N()})}, I(6)},
      {"list_product", {L({L({I(1)})})}, Err("LIST_PRODUCT requires numeric list")},
      {"list_to_string", {S(", "), L({S("a"), N(), I(1)})}, S("a, 1")},
      {"list_to_string", {N(), L({S("a"), S("b")})}, S("aNULLb")},
      {"list_to_string", {S(","), S("a")}, Err("Expected list")},
      {"list_to_string", {S(",")}, Err("list_to_string requires delimiter and list arguments")},
  });
}

// True, a nonzero Int64 and a Double other than zero count as true, NaN included. Null, text and
// Int32 count as false, so all over [true, Int32 1] is false. On an empty list all and none hold,
// while any and single do not. single needs exactly one true element: [true, 0, 2] has two.
TEST(ListTest, Quantifiers) {
  // The lambda functions fail before their arguments are counted: list_filter with no arguments
  // still gives the lambda message.
  run_calls({
      {"any", {L({I(0), N(), S("x")})}, B(false)},
      {"any", {L({D(0.0), D(kNaN)})}, B(true)},
      {"any", {L({})}, B(false)},
      {"all", {L({})}, B(true)},
      {"all", {L({B(true), I(1), D(-1)})}, B(true)},
      {"all", {L({B(true), I32(1)})}, B(false)},
      {"none", {L({})}, B(true)},
      {"none", {L({B(false), N()})}, B(true)},
      {"single", {L({B(true), I(0), I(2)})}, B(false)},
      {"single", {L({B(true), I(0)})}, B(true)},
      {"single", {L({})}, B(false)},
      {"any", {I(1)}, Err("Expected list")},
      {"list_transform",
       {L({})},
       Err("list_transform requires a lambda expression \u2014 use in a query context")},
      {"list_filter",
       {},
       Err("list_filter requires a lambda expression \u2014 use in a query context")},
      {"list_reduce",
       {L({}), I(0)},
       Err("list_reduce requires a lambda expression \u2014 use in a query context")},
  });
}

// The stop value is included, and one argument means a start of 0, so range(3) has four values. A
// step that leads away from the stop gives an empty list, but equal start and stop give one value
// whatever the sign. A third argument that is not an integer falls back to step 1, whereas a bad
// start or stop is an error.
TEST(ListTest, RangeCountsInWideArithmetic) {
  // The distance from kMin to kMax does not fit in an Int64. With step kMax the values are kMin,
  // -1 and kMax - 1, and the next addition would overflow. The limit is 2^25 values, so 0 to 2^25
  // fails by one.
  run_calls({
      {"range", {I(3)}, L({I(0), I(1), I(2), I(3)})},
      {"range", {I(1), I(5), I(2)}, L({I(1), I(3), I(5)})},
      {"range", {I(0), I(10), I(3)}, L({I(0), I(3), I(6), I(9)})},
      {"range", {I(5), I(1), I(-2)}, L({I(5), I(3), I(1)})},
      {"range", {I(1), I(5), I(-1)}, L({})},
      {"range", {I(2), I(2), I(-7)}, L({I(2)})},
      {"range", {I(1), I(3), S("x")}, L({I(1), I(2), I(3)})},
      {"range", {I(-1)}, L({})},
      {"range", {I(kMax - 1), I(kMax), I(kMax)}, L({I(kMax - 1)})},
      {"range", {I(kMin), I(kMax), I(kMax)}, L({I(kMin), I(-1), I(kMax - 1)})},
      {"range", {I(1), I(5), I(0)}, Err("Step of range cannot be 0")},
      {"range", {D(1), I(5)}, Err("RANGE requires integer arguments")},
      {"range", {I32(3)}, Err("RANGE requires integer arguments")},
      {"range", {I(kMin), I(kMax)}, Err("range would hold more than 33554432 values")},
      {"range", {I(0), I(int64_t{1} << 25)}, Err("range would hold more than 33554432 values")},
      {"range", {}, Err("range requires 1 argument")},
  });
}

}  // namespace
}  // namespace ruvo
