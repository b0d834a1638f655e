/*
 * Checks the scalar functions that SQL calls reach, mostly through tables whose rows give a
 * function name, its arguments and the wanted value or error text. Rows run through run_calls see
 * Nulls handed to the function itself, while evaluate_row first applies the policy that turns a
 * Null argument into a Null result. Other tests walk the builtin registry, call user-defined
 * functions directly, and pin the random generator. That generator is state kept per thread, so
 * those checks seed it before they draw. Error texts are part of the contract, and rewording a
 * message in the library means changing its rows here.
 */
#include "function/scalar_function.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "function/function_registry.h"
#include "function/random_state.h"
#include "function_calls.h"

namespace ruvo {
namespace {

using namespace testing_values;  // NOLINT

// NaN makes "=", "<", ">" and ">=" false and "<>" true, even against itself. The rows for sign,
// even and greatest show where a function gives it a place of its own.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The pair of operand kinds picks both the arithmetic and the result kind. Integer division
// truncates toward zero, so 7 / -2 is -3, and "%" takes the sign of the dividend, so -7 % 2 is -1.
// The smallest Int64 divided by -1 is 2^63, one past the largest, hence an error, while the
// remainder of the same pair is plainly 0. Narrow kinds widen first: 300 * 200 gives 60000, which
// Int16 could not hold. "%" works when one side is a Float and the other an integer or a Double,
// but not for Double with Double or with Int64.
TEST(ArithmeticTest, BinaryOperatorsByKindPair) {
  run_calls({
      // Int64 with Int64: exact or an overflow error, never a wrapped value.
      {"+", {I(2), I(3)}, I(5)},
      {"+", {I(kMax), I(1)}, Err("Int64 addition overflow")},
      {"+", {I(kMin), I(-1)}, Err("Int64 addition overflow")},
      {"-", {I(kMin), I(1)}, Err("Int64 subtraction overflow")},
      {"-", {I(0), I(kMin)}, Err("Int64 subtraction overflow")},
      {"-", {I(-1), I(kMax)}, I(kMin)},
      {"*", {I(kMax), I(2)}, Err("Int64 multiplication overflow")},
      {"*", {I(kMin), I(-1)}, Err("Int64 multiplication overflow")},
      {"*", {I(-4), I(5)}, I(-20)},
      {"/", {I(7), I(-2)}, I(-3)},
      {"/", {I(7), I(0)}, Err("Division by zero")},
      {"/", {I(kMin), I(-1)}, Err("Int64 division overflow")},
      {"%", {I(-7), I(2)}, I(-1)},
      {"%", {I(7), I(0)}, Err("Modulo by zero")},
      {"%", {I(kMin), I(-1)}, I(0)},
      // Narrow integer kinds take part as Int64.
      {"+", {I32(1), I32(2)}, I(3)},
      {"*", {I16(300), U8(200)}, I(60000)},
      {"-", {I32(1), I(5)}, I(-4)},
      // Float on either side: binary64 arithmetic.
      {"+", {F(0.5f), I(1)}, D(1.5)},
      {"-", {I(1), F(0.25f)}, D(0.75)},
      {"+", {F(1), I16(1)}, D(2)},
      {"/", {F(1), D(-0.0)}, D(-kInf)},
      {"%", {F(7), I(-2)}, D(1)},
      {"%", {D(-7), F(2)}, D(-1)},
      {"%", {F(1), I(0)}, Err("Modulo by zero")},
      // Int64 with Double, in either order: the Int64 takes part as a
      // Double, and "/" divides as Doubles do (by zero: an infinity); "%"
      // is refused as for two Doubles.
      {"+", {I(1), D(0.5)}, D(1.5)},
      {"+", {D(0.5), I(1)}, D(1.5)},
      {"-", {I(1), D(0.5)}, D(0.5)},
      {"-", {D(0.5), I(1)}, D(-0.5)},
      {"*", {D(2), I(3)}, D(6)},
      {"*", {I(3), D(0.5)}, D(1.5)},
      {"*", {I16(3), D(0.5)}, D(1.5)},
      {"/", {I(1), D(2)}, D(0.5)},
      {"/", {D(7), I(2)}, D(3.5)},
      {"/", {D(1), I(0)}, D(kInf)},
      {"/", {I(1), D(-0.0)}, D(-kInf)},
      {"%", {I(7), D(2)}, Err("Cannot modulo non-integer")},
      {"%", {D(7), I(2)}, Err("Cannot modulo non-integer")},
      {"*", {U(3), D(0.5)}, D(1.5)},
      // Double with Double.
      {"-", {D(1), D(0.25)}, D(0.75)},
      {"/", {D(1), D(-0.0)}, D(-kInf)},
      {"/", {D(1), D(4)}, D(0.25)},
      {"%", {D(7), D(2)}, Err("Cannot modulo non-integer")},
      // Strings concatenate with "+" only.
      {"+", {S("ab"), S("c")}, S("abc")},
      {"-", {S("ab"), S("c")}, Err("Cannot subtract non-numeric")},
      // Type errors name the operand kinds; Null is "Any".
      {"+", {N(), I(1)}, Err("Cannot add Any and Int64")},
      {"+", {B(true), S("x")}, Err("Cannot add Bool and String")},
      {"+", {Value::make_dtime(1), I(1)}, Err("Cannot add Time and Int64")},
      {"%", {S("a"), I(1)}, Err("Cannot modulo non-integer")},
  });
}

// An Int64 joins a UInt64 only when it is not negative, and the result is then UInt64; otherwise
// the error is about the kinds. Subtracting a negative Int64 is the exception and adds its
// magnitude: 1 - (-2^63) is 1 + 2^63 = 9223372036854775809. A mixed pair with a zero divisor also
// gets the error about kinds, and "Division by zero" needs both sides UInt64. With a Double or
// Float the sum is a Double.
TEST(ArithmeticTest, CheckedUnsignedArithmetic) {
  run_calls({
      {"+", {U(kUMax), I(0)}, U(kUMax)},
      {"+", {U(kUMax), I(1)}, Err("UInt64 addition overflow")},
      {"+", {I(5), U(3)}, U(8)},
      {"+", {U(kUMax), U(1)}, Err("UInt64 addition overflow")},
      {"+", {I(-1), U(1)}, Err("Cannot add Int64 and UInt64")},
      {"+", {U(1), I(-1)}, Err("Cannot add UInt64 and Int64")},
      {"-", {I(5), U(7)}, Err("UInt64 subtraction underflow")},
      {"-", {U(7), I(5)}, U(2)},
      {"-", {U(7), U(8)}, Err("UInt64 subtraction underflow")},
      {"-", {U(1), I(-1)}, U(2)},
      {"-", {U(1), I(kMin)}, U(9223372036854775809ULL)},
      {"-", {U(kUMax), I(-1)}, Err("UInt64 subtraction overflow")},
      {"-", {I(-1), U(1)}, Err("Cannot subtract non-numeric")},
      {"*", {U(4294967296ULL), U(4294967296ULL)}, Err("UInt64 multiplication overflow")},
      {"*", {U(0), I(9)}, U(0)},
      {"*", {I(-2), U(3)}, Err("Cannot multiply non-numeric")},
      {"/", {I(5), U(0)}, Err("Cannot divide non-numeric")},
      {"/", {U(5), U(0)}, Err("Division by zero")},
      {"/", {U(5), I(0)}, Err("Cannot divide non-numeric")},
      {"/", {U(7), I(2)}, U(3)},
      {"%", {I(7), U(4)}, U(3)},
      {"%", {U(5), U(0)}, Err("Modulo by zero")},
      {"%", {U(5), I(-2)}, Err("Cannot modulo non-integer")},
      {"+", {U(1), D(1)}, D(2)},
      {"+", {U(1), F(1)}, D(2)},
  });
}

// The 128-bit kinds follow the checked rules of the 64-bit ones and absorb narrower integers.
// UInt128 minus a negative Int64 adds, so 5 - (-6) is 11, yet UInt128 plus a negative Int64 is
// refused. Int128 accepts a UInt64 operand: -1 plus 2^64 - 1 is 2^64 - 2, still an Int128. The
// products sit on either side of the limit: 2^64 * 2^63 = 2^127 fits, 2^64 * 2^64 = 2^128 does
// not.
TEST(ArithmeticTest, WideIntegers) {
  const uint128_t kU128Max = ~uint128_t{0};
  // The shift is done on the unsigned type because bit 127 is the sign bit of int128_t; the cast
  // then turns that single bit into the smallest value, -2^127.
  const auto kI128Min = static_cast<int128_t>(uint128_t{1} << 127);
  const auto W = [](uint128_t v) { return Value::make_uint128(v); };
  const auto X = [](int128_t v) { return Value::make_int128(v); };
  run_calls({
      {"+", {W(kU128Max - 1), I(1)}, W(kU128Max)},
      {"+", {W(kU128Max), U8(1)}, Err("UInt128 addition overflow")},
      {"-", {W(5), W(6)}, Err("UInt128 subtraction underflow")},
      {"-", {W(5), I(-6)}, W(11)},
      {"-", {W(kU128Max), I(-1)}, Err("UInt128 subtraction overflow")},
      {"+", {W(5), I(-1)}, Err("Cannot add UInt128 and Int64")},
      {"*", {W(uint128_t{1} << 64), U(1ULL << 63)}, W(uint128_t{1} << 127)},
      {"*", {W(uint128_t{1} << 64), W(uint128_t{1} << 64)}, Err("UInt128 multiplication overflow")},
      {"%", {W(kU128Max), U32(10)}, W(5)},
      {"/", {W(7), W(0)}, Err("Division by zero")},
      {"+", {W(1), D(0.5)}, D(1.5)},
      {"+", {X(-1), U(kUMax)}, X(int128_t{kUMax} - 1)},
      {"-", {X(kI128Min), I(1)}, Err("Int128 subtraction overflow")},
      {"/", {X(kI128Min), I(-1)}, Err("Int128 division overflow")},
      {"%", {X(kI128Min), I(-1)}, X(0)},
      {"-", {X(kI128Min)}, Err("Int128 negation overflow")},
      {"abs", {X(-7)}, X(7)},
      {"abs", {W(kU128Max)}, W(kU128Max)},
  });
}

// Each body must test its argument count before it indexes the arguments, or a short call would
// read past the end. "-" with one argument is negation, so only the empty call fails there, while
// "+" with one argument is an incomplete binary call and gets a different message from the empty
// one. Surplus arguments are ignored: not(false, 7) looks at the first alone.
TEST(ArithmeticTest, ArgumentCountsAreCheckedBeforeReading) {
  run_calls({
      {"+", {}, Err("Arithmetic requires at least one argument")},
      {"+", {I(1)}, Err("Binary arithmetic requires 2 arguments")},
      {"%", {I(1)}, Err("Binary arithmetic requires 2 arguments")},
      {"-", {}, Err("Arithmetic requires at least one argument")},
      {"abs", {}, Err("Arithmetic requires at least one argument")},
      {"pow", {D(2)}, Err("Power requires 2 arguments")},
      {"atan2", {D(2)}, Err("Atan2 requires 2 arguments")},
      {"gcd", {I(2)}, Err("Gcd requires 2 arguments")},
      {"lcm", {I(2)}, Err("Lcm requires 2 arguments")},
      {"&", {I(2)}, Err("Bitwise AND requires 2 arguments")},
      {"bitwise_or", {I(2)}, Err("Bitwise OR requires 2 arguments")},
      {"#", {I(2)}, Err("Bitwise XOR requires 2 arguments")},
      {"<<", {I(2)}, Err("Bit shift left requires 2 arguments")},
      {">>", {I(2)}, Err("Bit shift right requires 2 arguments")},
      {"=", {I(1)}, Err("Comparison requires 2 arguments")},
      {">=", {}, Err("Comparison requires 2 arguments")},
      {"IS NULL", {}, Err("IS NULL requires 1 argument")},
      {"is not null", {}, Err("IS NOT NULL requires 1 argument")},
      {"and", {B(true)}, Err("Boolean op requires 2 arguments")},
      {"not", {}, Err("NOT requires 1 argument")},
      {"nullif", {I(1)}, Err("NULLIF requires 2 arguments")},
      {"size", {}, Err("SIZE requires 1 argument")},
      {"error", {}, Err("ERROR requires 1 argument")},
      {"greatest", {}, Err("GREATEST requires at least one argument")},
      {"least", {}, Err("LEAST requires at least one argument")},
      {"constant_or_null", {I(1)}, Err("CONSTANT_OR_NULL requires 2 arguments")},
      {"to_hours", {}, Err("to_hours requires 1 argument")},
      // Functions without arguments, and extra arguments, are fine.
      {"pi", {}, D(3.141592653589793)},
      {"pi", {I(1), I(2)}, D(3.141592653589793)},
      {"not", {B(false), I(7)}, B(true)},
  });
}

// Result kinds differ by function. Negation widens a narrow integer to Int64 but keeps a Float a
// Float, the rounding functions turn integers into Doubles, and sign and even give Int64 even for
// a Double. round takes halves away from zero, so -2.5 gives -3. even adds 1 to an odd integer, so
// -3 gives -2 and the largest Int64, being odd, overflows. gamma is infinite at zero and the
// negative integers, and lgamma is the logarithm of the absolute value, which makes it defined at
// -0.5, where gamma is negative.
TEST(ArithmeticTest, UnaryNumericFunctions) {
  run_calls({
      {"-", {I(5)}, I(-5)},
      {"-", {I(kMin)}, Err("Int64 negation overflow")},
      {"-", {D(0.0)}, D(-0.0)},
      {"-", {I32(-3)}, I(3)},
      {"-", {F(1.5f)}, F(-1.5f)},
      {"-", {S("x")}, Err("Cannot negate non-numeric")},
      {"-", {U(1)}, Err("Cannot negate non-numeric")},
      {"abs", {I(-5)}, I(5)},
      {"abs", {I(kMin)}, Err("Int64 negation overflow")},
      {"abs", {U(kUMax)}, U(kUMax)},
      {"abs", {D(-0.0)}, D(0.0)},
      {"abs", {N()}, Err("Abs requires numeric")},
      {"ceil", {I(2)}, D(2)},
      {"ceiling", {D(1.2)}, D(2)},
      {"ceil", {S("1")}, Err("Ceil requires numeric")},
      {"floor", {D(-1.2)}, D(-2)},
      {"floor", {B(true)}, Err("Floor requires numeric")},
      {"round", {D(2.5)}, D(3)},
      {"round", {D(-2.5)}, D(-3)},
      {"round", {I(2)}, D(2)},
      {"round", {I32(-3)}, D(-3)},
      {"round", {F(2.5f)}, D(3)},
      {"ceil", {F(1.25f)}, D(2)},
      {"floor", {U32(7)}, D(7)},
      {"floor", {Value::make_uint128(5)}, D(5)},
      {"sqrt", {I(16)}, D(4)},
      {"sqrt", {N()}, Err("Expected numeric value")},
      {"sqrt", {I16(4)}, D(2)},
      {"sqrt", {I8(9)}, D(3)},
      {"^", {I(2), D(10)}, D(1024)},
      {"pow", {U8(3), I32(2)}, D(9)},
      {"log10", {I(1000)}, D(3)},
      {"log", {D(std::exp(2.0))}, D(2)},
      {"ln", {D(1)}, D(0)},
      {"log2", {I(8)}, D(3)},
      {"exp", {I(0)}, D(1)},
      {"sin", {I(0)}, D(0)},
      {"cos", {I(0)}, D(1)},
      {"atan2", {I(1), I(1)}, D(std::atan2(1.0, 1.0))},
      {"degrees", {D(1)}, D(57.29577951308232)},
      {"radians", {D(180)}, D(180 * 0.017453292519943295)},
      {"cbrt", {I(27)}, Expect(D(3), 1e-12)},
      {"cot", {D(1)}, D(1 / std::tan(1.0))},
      {"sign", {D(-2.5)}, I(-1)},
      {"sign", {U(3)}, I(1)},
      {"sign", {D(kNaN)}, I(0)},
      {"sign", {D(-0.0)}, I(0)},
      {"even", {I(3)}, I(4)},
      {"even", {I(-3)}, I(-2)},
      {"even", {D(2.2)}, I(4)},
      {"even", {D(kNaN)}, I(0)},
      {"even", {I(kMax)}, Err("Int64 addition overflow")},
      {"even", {S("2")}, Err("Even requires numeric argument")},
      {"gamma", {I(5)}, Expect(D(24), 1e-12)},
      {"gamma", {I(0)}, D(kInf)},
      {"gamma", {I(-2)}, D(kInf)},
      {"gamma", {D(-0.5)}, Expect(D(-3.5449077018110318), 1e-12)},
      {"gamma", {D(-1.5)}, Expect(D(2.3632718012073548), 1e-12)},
      {"lgamma", {I(5)}, Expect(D(std::log(24.0)), 1e-12)},
      {"lgamma", {D(-0.5)}, Expect(D(std::log(3.5449077018110318)), 1e-12)},
      {"lgamma", {I(-3)}, D(kInf)},
  });
}

// These functions insist on Int64 itself and refuse even Int32, unlike the operators above. gcd of
// the smallest Int64 and 0 would be 2^63, which does not fit, and with -1 it reports a division
// overflow where "%" gives 0. 20! is the last factorial that fits. 66! holds 64 factors of two, so
// wrapped 64-bit multiplication would give 0; overflow has to be caught at the first step that
// exceeds the range, which also ends the largest argument early. Shift counts are taken modulo 64:
// 1 << 65 is 1 << 1 = 2. ">>" keeps the sign.
TEST(ArithmeticTest, IntegerFunctions) {
  run_calls({
      {"gcd", {I(12), I(-18)}, I(6)},
      {"gcd", {I(0), I(0)}, I(0)},
      {"gcd", {I(kMin), I(0)}, Err("Int64 negation overflow")},
      {"gcd", {I(kMin), I(-1)}, Err("Int64 division overflow")},
      {"gcd", {I(1), D(2)}, Err("Gcd requires integer arguments")},
      {"lcm", {I(4), I(-6)}, I(12)},
      {"lcm", {I(0), I(5)}, I(0)},
      {"lcm", {I(kMin), I(-1)}, Err("Int64 division overflow")},
      {"lcm", {I(kMax), I(kMax - 1)}, Err("Int64 multiplication overflow")},
      {"lcm", {I32(1), I(2)}, Err("Lcm requires integer arguments")},
      {"factorial", {I(0)}, I(1)},
      {"factorial", {I(20)}, I(2432902008176640000)},
      {"factorial", {I(21)}, Err("Int64 multiplication overflow")},
      {"factorial", {I(66)}, Err("Int64 multiplication overflow")},
      {"factorial", {I(kMax)}, Err("Int64 multiplication overflow")},
      {"factorial", {I(-1)}, Err("Factorial requires non-negative integer")},
      {"factorial", {D(3)}, Err("Factorial requires integer argument")},
      {"bitwise_and", {I(12), I(10)}, I(8)},
      {"|", {I(12), I(10)}, I(14)},
      {"bitwise_xor", {I(12), I(10)}, I(6)},
      {"<<", {I(1), I(65)}, I(2)},
      {"bit_shift_left", {I(-1), I(63)}, I(kMin)},
      {">>", {I(-8), I(1)}, I(-4)},
      {"&", {I(1), U(1)}, Err("Bitwise AND requires integer arguments")},
      {"|", {N(), I(1)}, Err("Bitwise OR requires integer arguments")},
      {"#", {I(1), D(1)}, Err("Bitwise XOR requires integer arguments")},
      {"<<", {D(1), I(1)}, Err("Bit shift left requires integer arguments")},
      {">>", {I(1), S("1")}, Err("Bit shift right requires integer arguments")},
      {"set_seed", {S("x")}, Err("SetSeed requires numeric argument")},
      {"set_seed", {D(0.5)}, I32(0)},
  });
}

TEST(ArithmeticTest, SeededRandomSequenceRepeatsOnItsThread) {
  // Seeds the calling thread's generator and returns its next two draws, so two calls can be
  // compared as whole sequences rather than single numbers.
  auto draw_pair = [](double seed) {
    EXPECT_TRUE(call_function("set_seed", {D(seed)}).ok());
    // The braces matter: initializers in a braced list are evaluated left to right, so first is
    // the earlier draw. With parentheses the order of the two calls would be unspecified and the
    // hand-computed check below could fail.
    return std::pair{call_function("rand", {})->as_double(),
                     call_function("rand", {})->as_double()};
  };
  const auto first = draw_pair(0.5);
  // Seeding again has to restart the sequence, not continue it. The comparison is exact, because
  // equal states give bit-identical doubles.
  EXPECT_EQ(draw_pair(0.5), first);
  EXPECT_NE(draw_pair(0.25), first);
  // The state after seeding with 0.5 is 2^63: one generator step by hand.
  const uint64_t step = (uint64_t{1} << 63) * 6364136223846793005ULL + 1442695040888963407ULL;
  // The multiplier is odd, so 2^63 times it is again 2^63 modulo 2^64, and step is 2^63 +
  // 1442695040888963407. Dropping 11 bits leaves 53, which a double holds exactly, and scaling by
  // 2^-53 puts the draw in [0, 1), here about 0.5782.
  EXPECT_EQ(first.first, static_cast<double>(step >> 11) * 0x1.0p-53);
  EXPECT_GE(first.first, 0.0);
  EXPECT_LT(first.second, 1.0);
  // Seeds below zero and from 1 up saturate.
  EXPECT_EQ(draw_pair(-3), draw_pair(0));
  EXPECT_EQ(draw_pair(1), draw_pair(1e30));
  // Another thread keeps a generator of its own.
  EXPECT_TRUE(call_function("set_seed", {D(0.5)}).ok());
  // The join makes sure the other thread has already seeded with 0.75 before this thread draws. A
  // generator shared between threads would then show up as a different first draw.
  std::thread([] { EXPECT_TRUE(call_function("set_seed", {D(0.75)}).ok()); }).join();
  EXPECT_EQ(call_function("rand", {})->as_double(), first.first);
}

// Clock ticks become nanoseconds since 1970: subtract kEpoch, then multiply by 100, so 7 ticks
// past the epoch give 700. Earlier ticks would make the unsigned difference wrap, and they give
// the fixed seed 12345 instead. The epoch itself is valid and gives 0.
TEST(ArithmeticTest, GeneratorSeedFromTheClock) {
  constexpr uint64_t kEpoch = 116444736000000000ULL;  // 1970-01-01 in 100-ns steps
  EXPECT_EQ(random_state::seed_from_ticks(0), 12345u);
  EXPECT_EQ(random_state::seed_from_ticks(kEpoch - 1), 12345u);
  EXPECT_EQ(random_state::seed_from_ticks(kEpoch), 0u);
  EXPECT_EQ(random_state::seed_from_ticks(kEpoch + 7), 700u);
}

// Every registered name of the families built here reaches a body.
TEST(DispatchTest, EveryNameOfTheseFamiliesHasABody) {
  // Names from a family outside this list are skipped below. Adding a family here also means
  // adding its number of names to the sum at the end.
  const ScalarFamily built[] = {
      ScalarFamily::Arithmetic, ScalarFamily::Comparison,   ScalarFamily::Boolean,
      ScalarFamily::Utility,    ScalarFamily::Interval,     ScalarFamily::Sequence,
      ScalarFamily::Date,       ScalarFamily::List,         ScalarFamily::Map,
      ScalarFamily::Struct,     ScalarFamily::Union,        ScalarFamily::Schema,
      ScalarFamily::Path,       ScalarFamily::Array,        ScalarFamily::Hash,
      ScalarFamily::Blob,       ScalarFamily::GenRandomUuid};
  size_t checked = 0;
  for (const auto& [name, kind] : builtin_registry().list_functions()) {
    if (kind != "SCALAR") continue;
    const ScalarFunction* fn = builtin_registry().lookup_scalar(name);
    if (std::find(std::begin(built), std::end(built), fn->family()) == std::end(built)) continue;
    ++checked;
    // Three integers suit only some of the functions. The others answer with an error about kinds
    // or values, which still proves that a body ran.
    const std::vector<Value> args = {I(1), I(2), I(3)};
    auto r = fn->evaluate(args);
    // Only the "not available" text marks a code without a body, so success and other errors both
    // pass. Rewording that message in the library would leave this check unable to fail.
    EXPECT_TRUE(r.ok() || r.error().find("not available") == std::string::npos) << name;
  }
  // Guards against the loop passing because it skipped names. The seventeen terms, one for each
  // family in built, add up to 189, and registering or removing a name in one of them means
  // changing its term.
  EXPECT_EQ(checked,
            52u + 8u + 4u + 11u + 8u + 2u + 20u + 43u + 6u + 2u + 3u + 7u + 6u + 7u + 3u + 6u + 1u);
}

// Numbers of different kinds compare by exact value, not after rounding to Double:
// 9007199254740993 is 2^53 + 1, which would round to 2^53 and wrongly equal it. Inside lists the
// kinds must agree as well, so [1] and [1.0] differ although 1 = 1.0 holds. Here two Nulls are
// equal, since the function sees them itself.
TEST(ComparisonTest, EqualityAcrossKinds) {
  run_calls({
      {"=", {N(), N()}, B(true)},
      {"=", {I32(5), U8(5)}, B(true)},
      {"=", {I(-1), U(kUMax)}, B(false)},
      {"=", {I(1), D(1.0)}, B(true)},
      {"=", {I16(1), D(1.0)}, B(true)},
      {"=", {D(kNaN), D(kNaN)}, B(false)},
      {"=", {F(NAN), D(kNaN)}, B(false)},
      {"<>", {D(kNaN), D(kNaN)}, B(true)},
      {"=", {D(0.0), D(-0.0)}, B(true)},
      {"=", {I(0), D(-0.0)}, B(true)},
      {"=", {I(9007199254740993), D(9007199254740992.0)}, B(false)},
      {"=", {U(kUMax), D(18446744073709551616.0)}, B(false)},
      {"=", {I32(-3), D(-3.0)}, B(true)},
      {"=", {F(0.5f), D(0.5)}, B(true)},
      {"=", {L({I(1)}), L({D(1.0)})}, B(false)},
      {"=", {S("a"), S("a")}, B(true)},
      {"=", {S("1"), I(1)}, B(false)},
      {"<>", {I(1), D(1.0)}, B(false)},
      {"<>", {N(), I(1)}, B(true)},
  });
}

// Ordering also uses exact values: the largest Int64 is below 2^63 although it would round to it
// as a Double. Strings order by character code, so "B" comes before "a". Temporal kinds compare
// only within one kind. Interval fields are not converted into each other, so one month ranks
// above 40 days. A Null operand is an error, but a Null inside a list sorts last, so [1, Null] is
// above [1, 9].
TEST(ComparisonTest, OrderingAcrossKinds) {
  run_calls({
      {"<", {N(), I(1)}, Err("Cannot compare types Null and Int64")},
      {"<", {I32(1), D(2.0)}, B(true)},
      {"<", {U16(3), F(2.5f)}, B(false)},
      {"<", {I(1), D(kNaN)}, B(false)},
      {">", {I(1), D(kNaN)}, B(false)},
      {">", {D(kNaN), D(kInf)}, B(false)},
      {">=", {D(kNaN), D(kNaN)}, B(false)},
      {">", {U(kUMax), I(-1)}, B(true)},
      {"<", {I16(-1), U8(0)}, B(true)},
      {"<=", {D(-0.0), I(0)}, B(true)},
      {">", {I(9007199254740993), D(9007199254740992.0)}, B(true)},
      {"<", {D(9007199254740992.0), I(9007199254740993)}, B(true)},
      {"<", {I(-9007199254740993), D(-9007199254740992.0)}, B(true)},
      {"<", {I(kMax), D(9223372036854775808.0)}, B(true)},
      {">", {I(kMin), D(-1e300)}, B(true)},
      {"<", {I(kMax), D(kNaN)}, B(false)},
      {"<", {F(0.5f), D(0.75)}, B(true)},
      {"<", {B(false), B(true)}, B(true)},
      {"<", {S("B"), S("a")}, B(true)},
      {"<", {S("ab"), S("abc")}, B(true)},
      {">", {S("b"), S("abc")}, B(true)},
      {"<", {Value::make_date(1), Value::make_date(2)}, B(true)},
      {"<", {Value::make_timestamp(5), Value::make_timestamp(4)}, B(false)},
      {"<", {Value::make_timestamp_ms(1), Value::make_timestamp_ms(2)}, B(true)},
      {"<",
       {Value::make_timestamp(1), Value::make_timestamp_ms(2)},
       Err("Cannot compare types Timestamp and TimestampMs")},
      {"<",
       {Value::make_date(1), Value::make_timestamp(2)},
       Err("Cannot compare types Date and Timestamp")},
      // Lists element by element, a prefix first, a null element last.
      {"<", {L({I(1)}), L({I(2)})}, B(true)},
      {"<", {L({I(1), I(3)}), L({I(2)})}, B(true)},
      {"<", {L({I(1)}), L({I(1), I(0)})}, B(true)},
      {">", {L({I(1), N()}), L({I(1), I(9)})}, B(true)},
      {"<", {L({I(1)}), L({S("a")})}, Err("Cannot compare types Int64 and String")},
      // Intervals by months, then days, then microseconds.
      {"<", {Value::make_interval({0, 5, 0}), Value::make_interval({0, 40, 0})}, B(true)},
      {">", {Value::make_interval({1, 0, 0}), Value::make_interval({0, 40, 0})}, B(true)},
      {"<", {Value::make_interval({0, 1, 5}), Value::make_interval({0, 1, 6})}, B(true)},
      // Structs field by field, by name and then value.
      {"<", {Value::make_struct({{"a", I(1)}}), Value::make_struct({{"a", I(2)}})}, B(true)},
      {"<", {Value::make_struct({{"a", I(9)}}), Value::make_struct({{"b", I(0)}})}, B(true)},
      {"<",
       {Value::make_struct({{"a", I(1)}}), Value::make_struct({{"a", I(1)}, {"b", I(0)}})},
       B(true)},
      {"<", {L({I(1)}), Value::make_interval({})}, Err("Cannot compare types List and Interval")},
      {"<", {Value::make_int128(1), I(2)}, B(true)},
      {">", {Value::make_uint128(~uint128_t{0}), Value::make_int128(-1)}, B(true)},
      {"<", {Value::make_uint128(uint128_t{1} << 127), D(1.7014118346046923e38)}, B(false)},
      {"=", {Value::make_uint128(uint128_t{1} << 127), D(1.7014118346046923e38)}, B(true)},
      {"IS NULL", {N()}, B(true)},
      {"is null", {I(0)}, B(false)},
      {"IS NOT NULL", {S("")}, B(true)},
  });
}

// The operands must be Bool: integers are not taken as truth values, and a Null is an error at
// this level. In query rows the Null policy acts first, so there false AND Null comes out as Null.
TEST(BooleanTest, LogicalFunctions) {
  run_calls({
      {"AND", {B(true), B(false)}, B(false)},
      {"and", {B(true), B(true)}, B(true)},
      {"OR", {B(false), B(true)}, B(true)},
      {"XOR", {B(true), B(true)}, B(false)},
      {"xor", {B(true), B(false)}, B(true)},
      {"NOT", {B(true)}, B(false)},
      {"AND", {B(true), N()}, Err("Expected boolean")},
      {"OR", {I(1), B(true)}, Err("Expected boolean")},
      {"NOT", {N()}, Err("Expected boolean")},
  });
}

// nullif uses the cross-kind equality of "=", so 1 and 1.0 give Null. size counts the bytes of a
// string: the accented letter takes two, which makes 6 for five characters. typeof separates a
// Null argument ("Any") from no argument ("NULL"). error prints a non-string argument with its
// kind, as in Int64(5), and constant_or_null looks for Null only, so a second argument of 0 keeps
// the first.
TEST(UtilityTest, NullHandlingAndInspection) {
  const Value dtime = Value::make_dtime(3600000000);
  run_calls({
      {"coalesce", {N(), N(), I(3), I(4)}, I(3)},
      {"coalesce", {}, N()},
      {"ifnull", {N(), N(), I(5)}, I(5)},
      {"typeof", {I(1)}, S("Int64")},
      {"typeof", {S("a")}, S("String")},
      {"typeof", {dtime}, S("Time")},
      {"typeof", {N()}, S("Any")},
      {"typeof", {Value::make_timestamp_tz(0)}, S("TimestampTz")},
      {"typeof", {}, S("NULL")},
      {"nullif", {I(1), I(1)}, N()},
      {"nullif", {I(1), D(1.0)}, N()},
      {"nullif", {I(1), D(1.5)}, I(1)},
      {"nullif", {I(1), N()}, I(1)},
      {"nullif", {N(), N()}, N()},
      {"size", {S("h\xc3\xa9llo")}, I(6)},
      {"cardinality", {L({I(1), I(2), I(3)})}, I(3)},
      {"size", {N()}, N()},
      {"size", {Value::make_map({{S("k"), I(1)}})}, I(1)},
      {"size", {Value::make_struct({{"a", I(1)}})}, Err("SIZE does not support type Struct")},
      {"size", {Value::make_blob({1})}, Err("SIZE does not support type Blob")},
      {"error", {S("boom")}, Err("boom")},
      {"error", {N()}, Err("user-triggered error")},
      {"error", {I(5)}, Err("Int64(5)")},
      {"pg_isready", {I(1)}, B(true)},
      {"constant_or_null", {I(5), N()}, N()},
      {"constant_or_null", {I(5), I(0)}, I(5)},
  });
}

// Nulls are skipped unless nothing else is left. A later value replaces the kept one only when
// strictly better, so least(2, 1.0, 1) stays at 1.0, with its kind. The error names String before
// Int64 because the new candidate is the left operand. NaN ranks above 1 here, though ">" calls
// that comparison false.
TEST(UtilityTest, GreatestAndLeastKeepTheEarliestOfEqualValues) {
  run_calls({
      {"greatest", {I(1), N(), I(3), I(2)}, I(3)},
      {"greatest", {N(), N()}, N()},
      {"greatest", {I(1), S("a")}, Err("Cannot compare types String and Int64")},
      {"greatest", {I(1), D(1.0)}, I(1)},
      {"least", {I(2), D(1.0), I(1)}, D(1.0)},
      {"least", {S("b"), S("a"), S("c")}, S("a")},
      {"greatest", {D(1), D(kNaN)}, D(kNaN)},
  });
}

// Years go into months and units below a day into microseconds, so 2 hours are 7200000000. Months
// are cut to 32 bits without an error: 200000000 years are 2400000000 months, and minus 2^32 that
// is -1894967296. Only Int64 counts are accepted.
TEST(IntervalTest, IntervalFromCounts) {
  auto iv = [](int32_t months, int32_t days, int64_t micros) {
    return Value::make_interval(Interval{months, days, micros});
  };
  run_calls({
      {"to_years", {I(2)}, iv(24, 0, 0)},
      {"to_months", {I(-5)}, iv(-5, 0, 0)},
      {"to_days", {I(3)}, iv(0, 3, 0)},
      {"to_hours", {I(2)}, iv(0, 0, 7200000000)},
      {"to_minutes", {I(1)}, iv(0, 0, 60000000)},
      {"to_seconds", {I(1)}, iv(0, 0, 1000000)},
      {"to_milliseconds", {I(1)}, iv(0, 0, 1000)},
      {"to_microseconds", {I(7)}, iv(0, 0, 7)},
      {"to_years", {I(200000000)}, iv(-1894967296, 0, 0)},
      {"to_days", {I32(1)}, Err("Interval functions require integer argument")},
      {"to_seconds", {D(1)}, Err("Interval functions require integer argument")},
  });
}

// The message comes before any look at the arguments, so currval with none gets it too instead of
// a complaint about the count.
TEST(SequenceTest, BuiltInSequenceFunctionsNeedTheCatalog) {
  const std::string message =
      "Sequence operations (nextval/currval) require catalog access — handle at "
      "connection/processor level";
  run_calls({{"nextval", {S("s")}, Err(message)}, {"currval", {}, Err(message)}});
}

// Query rows skip a function when an argument is Null, except for the
// functions that look at Nulls themselves.
TEST(DispatchTest, RowPolicyPropagatesNulls) {
  // Several rows have a counterpart in the tests above with another outcome: abs of Null and error
  // of Null fail when called directly but give Null here. coalesce, ifnull and the two Null tests
  // are exempt, as they could never do their work otherwise.
  const std::vector<CallCase> cases = {
      {"+", {N(), I(1)}, N()},
      {"abs", {N()}, N()},
      {"AND", {B(false), N()}, N()},
      {"error", {N()}, N()},
      {"upper", {N()}, N()},
      {"coalesce", {N(), I(2)}, I(2)},
      {"ifnull", {N(), N()}, N()},
      {"IS NULL", {N()}, B(true)},
      {"is not null", {N()}, B(false)},
      {"+", {I(1), I(2)}, I(3)},
      {"/", {I(1), I(0)}, Err("Division by zero")},
  };
  for (const CallCase& c : cases) {
    const ScalarFunction* fn = builtin_registry().lookup_scalar(c.name);
    // ASSERT rather than EXPECT, because the next line dereferences fn and a missing name has to
    // end the test first.
    ASSERT_NE(fn, nullptr) << c.name;
    EXPECT_TRUE(matches(fn->evaluate_row(c.args), c.want)) << c.name;
  }
  // The body ignores its argument and returns 1, so a Null from evaluate_row proves the body was
  // skipped, and the 1 from evaluate proves that direct calls bypass the policy.
  auto udf = ScalarFunction::user_defined("f", [](Args) -> FunctionResult { return I(1); });
  EXPECT_TRUE(matches(udf.evaluate_row(std::vector<Value>{N()}), N()));
  EXPECT_TRUE(matches(udf.evaluate(std::vector<Value>{N()}), I(1)));
}

// A user-defined body gets Nulls and wrong argument counts as they come and has to check them
// itself; its own error text reaches the caller unaltered. The name keeps the case it was given.
TEST(DispatchTest, UserDefinedFunctionsGetTheSliceUnchanged) {
  auto fn = ScalarFunction::user_defined("Echo", [](Args args) -> FunctionResult {
    if (args.size() != 2) return fail("echo wants two, got " + std::to_string(args.size()));
    return args[1];
  });
  EXPECT_TRUE(matches(fn.evaluate(std::vector<Value>{N(), S("x")}), S("x")));
  EXPECT_TRUE(matches(fn.evaluate(std::vector<Value>{}), Err("echo wants two, got 0")));
  EXPECT_EQ(fn.name(), "Echo");
  // Functions that later parts of the library supply answer with an error.
  EXPECT_TRUE(matches(ScalarFunction::builtin(ScalarFamily::Path, 2).evaluate({}),
                      Err("Function Path code 2 is not available")));
}

}  // namespace
}  // namespace ruvo
