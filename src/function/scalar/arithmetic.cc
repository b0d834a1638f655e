// Family 0: the arithmetic operators and the numeric functions.
//
// Integer operands of the narrow kinds (Int32, Int16, Int8, UInt32, UInt16,
// UInt8) take part in the operators as Int64 values; UInt64 keeps its own
// checked rules; an Int128 or UInt128 operand makes the result of its kind;
// a Float or Double operand makes every number a binary64 one. Every
// integer result that leaves its range is an error with a fixed text
// (function/checked_int.h), never a wrapped value.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/value_numbers.h"
#include "function/checked_int.h"
#include "function/random_state.h"
#include "function/scalar_body.h"
#include "function/value_order.h"

namespace ruvo {
namespace {

// A two-operand operator goes through binary(), which settles Float operands and string
// concatenation first, then classifies both values and passes them to the signed, unsigned,
// 128-bit or double rules. The first case that matches decides the kind of the result. The numeric
// functions either convert their arguments to binary64 or insist on certain kinds, and they report
// failure as a text in the FunctionResult. The table at the end ties each body to its code, name
// and arity. Only rand and set_seed reach shared state, through random_state.
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

// Used as the template argument of binary_body and as a run-time value below it, so each operand
// class needs one switch for the five operators.
enum class ArithmeticOp : uint8_t { Add, Sub, Mul, Div, Mod };

// An operand as the operators see it: integers of up to 64 bits other than
// UInt64 as Int64 (Signed), UInt64 (Unsigned), the 128-bit kinds (Wide, kept
// exact as `w`), Float and Double (Double).
struct Operand {
  // cls tells which field below holds the value; the rest stay zero. classify fills w for the
  // 128-bit kinds only, so narrower operands need exact_of before they go to wide_op.
  enum Class : uint8_t { Signed, Unsigned, Wide, Double, Other } cls;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  ExactInteger w{};
};

// Float kinds are tested by kind before the integer conversion, so a Double 2.0 stays a Double and
// is not taken for the integer 2.
Operand classify(const Value& v) {
  if (is_float_number(v.kind())) return {Operand::Double, 0, 0, *numeric_value(v)};
  const std::optional<ExactInteger> exact = exact_integer(v);
  // A value that is no number becomes Other instead of an error here; the caller knows the
  // operator and picks the text.
  if (!exact) return {Operand::Other};
  switch (value_kind_traits(v.kind()).payload) {
    case ValuePayload::Int:
      return {Operand::Signed, v.as_int64()};
    case ValuePayload::UInt:
      if (v.kind() == ValueKind::UInt64) return {Operand::Unsigned, 0, v.as_uint64()};
      // The narrower unsigned kinds hold at most 4294967295, so the cast to Int64 keeps the value.
      return {Operand::Signed, static_cast<int64_t>(v.as_uint64())};
    default:
      return {Operand::Wide, 0, 0, 0, *exact};
  }
}

// Only the addition text names the two kinds; the other operators have one fixed text whatever the
// operands are.
FunctionResult type_error(ArithmeticOp op, const Value& a, const Value& b) {
  switch (op) {
    case ArithmeticOp::Add:
      return fail("Cannot add " + std::string(value_type_name(a)) + " and " +
                  std::string(value_type_name(b)));
    case ArithmeticOp::Sub:
      return fail("Cannot subtract non-numeric");
    case ArithmeticOp::Mul:
      return fail("Cannot multiply non-numeric");
    case ArithmeticOp::Div:
      return fail("Cannot divide non-numeric");
    case ArithmeticOp::Mod:
      return fail("Cannot modulo non-integer");
  }
  return fail("Cannot modulo non-integer");
}

// Turns an empty result of a checked:: helper into an error. The caller passes the text because
// each operator has its own overflow message.
FunctionResult checked_i64(std::optional<int64_t> r, std::string_view overflow) {
  if (!r) return fail(overflow);
  return Value::make_int64(*r);
}
FunctionResult checked_u64(std::optional<uint64_t> r, std::string_view overflow) {
  if (!r) return fail(overflow);
  return Value::make_uint64(*r);
}

// Handles pairs with at least one Float. The right operand is converted first, so if neither
// converts, the error reported is the one for b.
FunctionResult float_op(ArithmeticOp op, const Value& a, const Value& b) {
  RUVO_ASSIGN_OR_RETURN(const double y, value_to_f64(b));
  RUVO_ASSIGN_OR_RETURN(const double x, value_to_f64(a));
  switch (op) {
    case ArithmeticOp::Add:
      return Value::make_double(x + y);
    case ArithmeticOp::Sub:
      return Value::make_double(x - y);
    case ArithmeticOp::Mul:
      return Value::make_double(x * y);
    case ArithmeticOp::Div:
      // There is no zero check here: 1 / 0.0 is inf and 0 / 0.0 is NaN, as IEEE division gives
      // them.
      return Value::make_double(x / y);
    case ArithmeticOp::Mod:
      // Unlike division, a zero modulus is an error; -0.0 compares equal to 0 and is refused too.
      // Otherwise fmod takes the sign of x, so -7.5 and 2 give -1.5.
      if (y == 0) return fail("Modulo by zero");
      return Value::make_double(std::fmod(x, y));
  }
  return fail("Modulo by zero");
}

FunctionResult signed_op(ArithmeticOp op, int64_t x, int64_t y) {
  switch (op) {
    case ArithmeticOp::Add:
      return checked_i64(checked::add(x, y), checked::kInt64AddOverflow);
    case ArithmeticOp::Sub:
      return checked_i64(checked::sub(x, y), checked::kInt64SubOverflow);
    case ArithmeticOp::Mul:
      return checked_i64(checked::mul(x, y), checked::kInt64MulOverflow);
    case ArithmeticOp::Div:
      if (y == 0) return fail("Division by zero");
      // The quotient would be 2^63, one past the largest Int64, and the C++ division is undefined
      // for this pair, so it must be caught before dividing.
      if (x == kInt64Min && y == -1) return fail(checked::kInt64DivOverflow);
      // Division truncates toward zero: -7 / 2 is -3, which pairs with the remainder -1 below.
      return Value::make_int64(x / y);
    case ArithmeticOp::Mod:
      if (y == 0) return fail("Modulo by zero");
      // The remainder of the smallest Int64 by -1 is 0, which fits.
      if (y == -1) return Value::make_int64(0);
      return Value::make_int64(x % y);
  }
  return fail("Modulo by zero");
}

// Two unsigned operands; `mixed` marks the mixes with an Int64 operand, where
// a zero divisor is refused as a type error.
FunctionResult unsigned_op(ArithmeticOp op, uint64_t x, uint64_t y, bool mixed, const Value& a,
                           const Value& b) {
  switch (op) {
    case ArithmeticOp::Add:
      return checked_u64(checked::add(x, y), checked::kUInt64AddOverflow);
    case ArithmeticOp::Sub:
      // Compared before subtracting, because 3 - 5 in uint64_t would wrap to a huge value instead
      // of failing.
      if (x < y) return fail(checked::kUInt64SubUnderflow);
      return Value::make_uint64(x - y);
    case ArithmeticOp::Mul:
      return checked_u64(checked::mul(x, y), checked::kUInt64MulOverflow);
    case ArithmeticOp::Div:
    case ArithmeticOp::Mod:
      if (y == 0) {
        // Int64 5 / UInt64 0 gives "Cannot divide non-numeric", while two UInt64 operands give
        // "Division by zero".
        if (mixed) return type_error(op, a, b);
        return fail(op == ArithmeticOp::Div ? "Division by zero" : "Modulo by zero");
      }
      return Value::make_uint64(op == ArithmeticOp::Div ? x / y : x % y);
  }
  return type_error(op, a, b);
}

// Two integers of which one is of a 128-bit kind. With a UInt128 operand
// the result is a UInt128 and follows the UInt64 rules (a negative operand
// is refused, but for subtracting it); else it is an Int128. Results beyond
// the kind are errors naming it.
FunctionResult wide_op(ArithmeticOp op, const Operand& x, const Operand& y, bool unsigned_result,
                       const Value& a, const Value& b) {
  // Only the w fields of x and y are read here, so both must be filled; a and b serve the error
  // texts.
  if (unsigned_result) {
    if (x.w.negative) return type_error(op, a, b);
    const uint128_t l = x.w.magnitude;
    // Subtracting a negative number adds its magnitude: 10 - (-3) becomes 10 + 3. That sum can
    // pass the top of the range, hence the overflow error rather than the underflow one.
    if (y.w.negative) {
      if (op != ArithmeticOp::Sub) return type_error(op, a, b);
      uint128_t r;
      if (__builtin_add_overflow(l, y.w.magnitude, &r)) return fail(checked::kUInt128SubOverflow);
      return Value::make_uint128(r);
    }
    const uint128_t r = y.w.magnitude;
    uint128_t out;
    switch (op) {
      case ArithmeticOp::Add:
        if (__builtin_add_overflow(l, r, &out)) return fail(checked::kUInt128AddOverflow);
        return Value::make_uint128(out);
      case ArithmeticOp::Sub:
        // As in unsigned_op, the order is tested first so that the difference cannot wrap.
        if (l < r) return fail(checked::kUInt128SubUnderflow);
        return Value::make_uint128(l - r);
      case ArithmeticOp::Mul:
        if (__builtin_mul_overflow(l, r, &out)) return fail(checked::kUInt128MulOverflow);
        return Value::make_uint128(out);
      case ArithmeticOp::Div:
      case ArithmeticOp::Mod:
        if (r == 0) return fail(op == ArithmeticOp::Div ? "Division by zero" : "Modulo by zero");
        return Value::make_uint128(op == ArithmeticOp::Div ? l / r : l % r);
    }
    return type_error(op, a, b);
  }
  // Both fit an Int128 here: neither is a UInt128.
  const auto as_signed = [](const ExactInteger& e) {
    // The smallest Int128 has magnitude 2^127, which has no positive Int128 form. Taking one off
    // before negating and one after stays in range throughout: magnitude 5 gives -4 - 1 = -5.
    return e.negative ? -static_cast<int128_t>(e.magnitude - 1) - 1
                      : static_cast<int128_t>(e.magnitude);
  };
  const int128_t l = as_signed(x.w);
  const int128_t r = as_signed(y.w);
  // Only the top bit is set, which is the bit pattern of the smallest Int128.
  constexpr int128_t kMin = static_cast<int128_t>(uint128_t{1} << 127);
  int128_t out;
  switch (op) {
    case ArithmeticOp::Add:
      if (__builtin_add_overflow(l, r, &out)) return fail(checked::kInt128AddOverflow);
      return Value::make_int128(out);
    case ArithmeticOp::Sub:
      if (__builtin_sub_overflow(l, r, &out)) return fail(checked::kInt128SubOverflow);
      return Value::make_int128(out);
    case ArithmeticOp::Mul:
      if (__builtin_mul_overflow(l, r, &out)) return fail(checked::kInt128MulOverflow);
      return Value::make_int128(out);
    case ArithmeticOp::Div:
      if (r == 0) return fail("Division by zero");
      // As for Int64, the smallest value divided by -1 does not fit and must not reach the
      // division.
      if (l == kMin && r == -1) return fail(checked::kInt128DivOverflow);
      return Value::make_int128(l / r);
    case ArithmeticOp::Mod:
      if (r == 0) return fail("Modulo by zero");
      // The remainder of the smallest Int128 by -1 is 0, which fits.
      if (r == -1) return Value::make_int128(0);
      return Value::make_int128(l % r);
  }
  return type_error(op, a, b);
}

// An integer operand of any class as exact.
ExactInteger exact_of(const Operand& o) {
  // unsigned_abs gives the smallest Int64 its magnitude 2^63, which a plain negation could not. A
  // Double or Other operand would fall to the default and yield its unfilled w, so binary() admits
  // integers only before calling this.
  switch (o.cls) {
    case Operand::Signed:
      return {o.i < 0, checked::unsigned_abs(o.i)};
    case Operand::Unsigned:
      return {false, o.u};
    default:
      return o.w;
  }
}

FunctionResult binary(ArithmeticOp op, const Value& a, const Value& b) {
  // This test has to come before classify, which folds Float into the Double class. It also means
  // that "%" works when a Float takes part, whereas a Double without a Float is refused further
  // down.
  if (a.kind() == ValueKind::Float || b.kind() == ValueKind::Float) return float_op(op, a, b);
  // Concatenation needs two strings; a string and a number fall through to the "Cannot add" error.
  if (op == ArithmeticOp::Add && a.kind() == ValueKind::String && b.kind() == ValueKind::String) {
    return Value::make_string(a.as_string() + b.as_string());
  }
  const Operand x = classify(a);
  const Operand y = classify(b);
  using C = Operand::Class;
  // The narrow kinds are Signed by now, so Int32 + Int32 gives an Int64 and is checked against the
  // Int64 range.
  if (x.cls == C::Signed && y.cls == C::Signed) return signed_op(op, x.i, y.i);
  if (x.cls == C::Signed && y.cls == C::Unsigned) {
    // A negative Int64 has no UInt64 form, so it is refused on the left for every operator: -1 + 5
    // fails when the 5 is a UInt64.
    if (x.i < 0) return type_error(op, a, b);
    return unsigned_op(op, static_cast<uint64_t>(x.i), y.u, true, a, b);
  }
  if (x.cls == C::Unsigned && y.cls == C::Signed) {
    if (y.i < 0) {
      // On the right a negative value is accepted for subtraction only, where it turns into an
      // addition: UInt64 10 - (-3) is 13, and a sum beyond the range reports a subtraction
      // overflow.
      if (op != ArithmeticOp::Sub) return type_error(op, a, b);
      return checked_u64(checked::add(x.u, checked::unsigned_abs(y.i)),
                         checked::kUInt64SubOverflow);
    }
    return unsigned_op(op, x.u, static_cast<uint64_t>(y.i), true, a, b);
  }
  if (x.cls == C::Unsigned && y.cls == C::Unsigned) return unsigned_op(op, x.u, y.u, false, a, b);
  const auto integer = [](const Operand& o) {
    return o.cls == C::Signed || o.cls == C::Unsigned || o.cls == C::Wide;
  };
  if ((x.cls == C::Wide || y.cls == C::Wide) && integer(x) && integer(y)) {
    // Taken from the original kinds, since Wide covers both 128-bit kinds and no longer tells them
    // apart.
    const bool unsigned_result = a.kind() == ValueKind::UInt128 || b.kind() == ValueKind::UInt128;
    // Copies, because both operands need w filled, whichever of them came in narrow, before
    // wide_op may read them.
    Operand l = x;
    Operand r = y;
    l.w = exact_of(x);
    r.w = exact_of(y);
    return wide_op(op, l, r, unsigned_result, a, b);
  }
  // An integer meeting a Double takes part as a Double, as in "+" (so 3 * 0.5
  // is 1.5), and "/" divides as Doubles do (1 / 0.0 is inf, as 1.0 / 0.0 is
  // in the column kernel); "%" stays refused for every Double operand.
  if ((x.cls == C::Double || y.cls == C::Double) && x.cls != C::Other && y.cls != C::Other) {
    // Read from the values and not from x.d and y.d, because classify sets d for the Double class
    // alone and an integer operand would count as 0.
    const double l = *numeric_value(a);
    const double r = *numeric_value(b);
    switch (op) {
      case ArithmeticOp::Add:
        return Value::make_double(l + r);
      case ArithmeticOp::Sub:
        return Value::make_double(l - r);
      case ArithmeticOp::Mul:
        return Value::make_double(l * r);
      case ArithmeticOp::Div:
        return Value::make_double(l / r);
      case ArithmeticOp::Mod:
        return type_error(op, a, b);
    }
  }
  // Reached when at least one operand is no number and the pair is not two strings.
  return type_error(op, a, b);
}

// Float is handled before classify so that the result stays a Float. UInt64 and UInt128 match no
// case and end in the error at the bottom, while narrower unsigned kinds are negated as Int64.
FunctionResult negate(const Value& v) {
  if (v.kind() == ValueKind::Float) return Value::make_float(-v.as_float());
  const Operand x = classify(v);
  if (x.cls == Operand::Signed) return checked_i64(checked::neg(x.i), checked::kInt64NegOverflow);
  if (x.cls == Operand::Double) return Value::make_double(-x.d);
  if (v.kind() == ValueKind::Int128) {
    // The smallest Int128 has no positive counterpart, and negating it would be undefined, so it
    // is refused first.
    if (v.as_int128() == static_cast<int128_t>(uint128_t{1} << 127)) {
      return fail(checked::kInt128NegOverflow);
    }
    return Value::make_int128(-v.as_int128());
  }
  return fail("Cannot negate non-numeric");
}

// Gives each operator a plain function of its own for the table. It reads two arguments without
// checking the count.
template <ArithmeticOp kOp>
FunctionResult binary_body(Args args) {
  return binary(kOp, args[0], args[1]);
}

// "-" with one argument is the row form of unary minus.
FunctionResult subtract_or_negate(Args args) {
  // The argument count alone selects the meaning, so at least one argument must be present.
  if (args.size() == 1) return negate(args[0]);
  return binary(ArithmeticOp::Sub, args[0], args[1]);
}

FunctionResult negate_body(Args args) { return negate(args[0]); }

// Float stays Float and narrow integers come back as Int64. A negative Int128 goes through negate
// so that its smallest value is reported as an overflow.
FunctionResult abs_body(Args args) {
  const Value& v = args[0];
  if (v.kind() == ValueKind::Float) return Value::make_float(std::fabs(v.as_float()));
  if (v.kind() == ValueKind::Int128 && v.as_int128() < 0) return negate(v);
  const Operand x = classify(v);
  switch (x.cls) {
    case Operand::Signed:
      if (x.i >= 0) return Value::make_int64(x.i);
      return checked_i64(checked::neg(x.i), checked::kInt64NegOverflow);
    case Operand::Unsigned:
      return Value::make_uint64(x.u);
    case Operand::Wide:
      // Negative Int128 values have left above, so what remains is its own absolute value.
      return v;
    case Operand::Double:
      return Value::make_double(std::fabs(x.d));
    default:
      return fail("Abs requires numeric");
  }
}

// ceil, floor and round: a number of any kind becomes a Double, an integer
// unchanged; round takes halves away from zero.
enum class Rounding : uint8_t { Ceil, Floor, Round };

template <Rounding kHow>
FunctionResult rounding(Args args) {
  // Indexed by the value of kHow, so the texts must stay in the order of the Rounding enumerators.
  static constexpr std::string_view kMessages[] = {
      "Ceil requires numeric", "Floor requires numeric", "Round requires numeric"};
  const std::optional<double> x = numeric_value(args[0]);
  if (!x) return fail(kMessages[static_cast<size_t>(kHow)]);
  // An integer is whole already and needs no rounding; only the conversion to binary64 can change
  // it, beyond 2^53.
  if (!is_float_number(args[0].kind())) return Value::make_double(*x);
  switch (kHow) {
    case Rounding::Ceil:
      return Value::make_double(std::ceil(*x));
    case Rounding::Floor:
      return Value::make_double(std::floor(*x));
    case Rounding::Round:
      break;
  }
  // 2.5 becomes 3 and -2.5 becomes -3.
  return Value::make_double(std::round(*x));
}

using MathFn = double (*)(double);
using MathFn2 = double (*)(double, double);

// Functions of binary64 operands taken through the numeric conversion.
template <MathFn kFn>
FunctionResult math1(Args args) {
  // Only a failed conversion is an error. Arguments outside the domain of a function give what the
  // math library gives: sqrt of -1 is NaN and ln of 0 is -inf.
  RUVO_ASSIGN_OR_RETURN(const double x, value_to_f64(args[0]));
  return Value::make_double(kFn(x));
}
template <MathFn2 kFn>
FunctionResult math2(Args args) {
  RUVO_ASSIGN_OR_RETURN(const double x, value_to_f64(args[0]));
  RUVO_ASSIGN_OR_RETURN(const double y, value_to_f64(args[1]));
  return Value::make_double(kFn(x, y));
}

// True at the poles of the gamma function: non-positive integers.
bool at_gamma_pole(double x) { return x <= 0 && std::fabs(x - std::round(x)) < 1e-12; }

// Lanczos approximation of ln|Γ(x)| (g = 7, nine coefficients).
double lanczos_lgamma(double x) {
  // The coefficients, the loop bound and the 7.5 below belong to one approximation; changing one
  // without the others breaks the result.
  static constexpr double kC[] = {
      0.9999999999998099,   676.5203681218851,    -1259.1392167224028,
      771.3234287776531,    -176.6150291621406,   12.507343278686905,
      -0.13857109526572012, 9.984369578019572e-6, 1.5056327351493116e-7};
  constexpr double kPi = 3.141592653589793;
  // The series serves x >= 0.5, so smaller x uses the reflection formula. As 1 - x is then above
  // 0.5, the recursion goes one level deep: x = -1.5 gives ln(pi) minus the value at 2.5, about
  // 0.86. At the poles the sine is zero or nearly so, which is why kLgamma filters them out first.
  if (x < 0.5) return std::log(std::fabs(kPi / std::sin(kPi * x))) - lanczos_lgamma(1 - x);
  const double z = x - 1;
  double s = kC[0];
  for (int i = 1; i <= 8; ++i) s += kC[i] / (z + i);
  const double t = z + 7.5;
  // The constant is the square root of 2 pi. Summing logarithms keeps the result finite for large
  // x, where the gamma function itself would overflow.
  return std::log(s * 2.5066282746310002) + (z + 0.5) * std::log(t) - t;
}

// Lambdas without captures convert to constant function pointers, which math1 and math2 need as
// template arguments; the wrapping also settles on the double overload of each library function.
constexpr MathFn kSqrt = [](double x) { return std::sqrt(x); };
constexpr MathFn kLn = [](double x) { return std::log(x); };
constexpr MathFn kLog10 = [](double x) { return std::log10(x); };
constexpr MathFn kLog2 = [](double x) { return std::log2(x); };
constexpr MathFn kExp = [](double x) { return std::exp(x); };
constexpr MathFn kSin = [](double x) { return std::sin(x); };
constexpr MathFn kCos = [](double x) { return std::cos(x); };
constexpr MathFn kTan = [](double x) { return std::tan(x); };
constexpr MathFn kAsin = [](double x) { return std::asin(x); };
constexpr MathFn kAcos = [](double x) { return std::acos(x); };
constexpr MathFn kAtan = [](double x) { return std::atan(x); };
constexpr MathFn kSinh = [](double x) { return std::sinh(x); };
constexpr MathFn kCosh = [](double x) { return std::cosh(x); };
constexpr MathFn kTanh = [](double x) { return std::tanh(x); };
constexpr MathFn kCbrt = [](double x) { return std::cbrt(x); };
constexpr MathFn kCot = [](double x) { return 1 / std::tan(x); };
// The factor is 180 / pi; the next one is its inverse, pi / 180.
constexpr MathFn kDegrees = [](double x) { return x * 57.29577951308232; };
constexpr MathFn kRadians = [](double x) { return x * 0.017453292519943295; };
// Poles are tested first because the library may return NaN at negative integers; here gamma of -2
// is infinity.
constexpr MathFn kGamma = [](double x) { return at_gamma_pole(x) ? HUGE_VAL : std::tgamma(x); };
constexpr MathFn kLgamma = [](double x) { return at_gamma_pole(x) ? HUGE_VAL : lanczos_lgamma(x); };
constexpr MathFn2 kPow = [](double x, double y) { return std::pow(x, y); };
constexpr MathFn2 kAtan2 = [](double x, double y) { return std::atan2(x, y); };

FunctionResult sign_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const double x, value_to_f64(args[0]));
  // NaN fails both comparisons and so gives 0.
  return Value::make_int64(x > 0 ? 1 : (x < 0 ? -1 : 0));
}

FunctionResult pi_body(Args) { return Value::make_double(3.141592653589793); }
FunctionResult rand_body(Args) { return Value::make_double(random_state::next_double()); }

FunctionResult set_seed_body(Args args) {
  const Value& v = args[0];
  double x;
  // Only Int64 and Double are accepted; a Float or a narrower integer gets the error.
  if (v.kind() == ValueKind::Int64) {
    x = static_cast<double>(v.as_int64());
  } else if (v.kind() == ValueKind::Double) {
    x = v.as_double();
  } else {
    return fail("SetSeed requires numeric argument");
  }
  // The factor is 2^64, which spreads the fractions from 0 to 1 over the whole UInt64 range: 0.5
  // becomes 9223372036854775808. Values of 1 and above lie past that range, hence the saturating
  // conversion.
  random_state::overwrite(checked::saturating_u64(x * 18446744073709551616.0));
  return Value::make_int32(0);
}

// even: odd values move up to the next even one.
FunctionResult even_body(Args args) {
  const Value& v = args[0];
  int64_t n;
  if (v.kind() == ValueKind::Int64) {
    n = v.as_int64();
  } else if (v.kind() == ValueKind::Double) {
    // A Double is rounded up before the parity test: 2.1 becomes 3 and then 4.
    n = checked::saturating_i64(std::ceil(v.as_double()));
  } else {
    return fail("Even requires numeric argument");
  }
  // n & 1 is 1 for negative odd values too, so -3 moves up to -2. The largest Int64 is odd and
  // therefore overflows.
  return checked_i64(checked::add(n, n & 1), checked::kInt64AddOverflow);
}

// Euclid on signed values: the greatest common divisor, signed as the loop
// leaves it, or the division-overflow error.
Result<int64_t, std::string> euclid(int64_t a, int64_t b) {
  // For 12 and 18 the pairs run (18, 12), (12, 6), (6, 0), giving 6. Signs can survive: 4 and -6
  // end at -2, so callers pass the result to checked_abs.
  while (b != 0) {
    // C++ leaves this remainder undefined because the matching quotient overflows, so it must not
    // be evaluated.
    if (a == kInt64Min && b == -1) return fail(checked::kInt64DivOverflow);
    const int64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

Result<int64_t, std::string> checked_abs(int64_t a) {
  if (a >= 0) return a;
  if (auto n = checked::neg(a)) return *n;
  return fail(checked::kInt64NegOverflow);
}

// Indexes two arguments without checking the count. Narrower integers are not widened here, so an
// Int32 makes the callers fail.
bool both_int64(Args args) {
  return args[0].kind() == ValueKind::Int64 && args[1].kind() == ValueKind::Int64;
}

FunctionResult gcd_body(Args args) {
  if (!both_int64(args)) return fail("Gcd requires integer arguments");
  RUVO_ASSIGN_OR_RETURN(const int64_t g, euclid(args[0].as_int64(), args[1].as_int64()));
  RUVO_ASSIGN_OR_RETURN(const int64_t r, checked_abs(g));
  return Value::make_int64(r);
}

FunctionResult lcm_body(Args args) {
  if (!both_int64(args)) return fail("Lcm requires integer arguments");
  const int64_t a = args[0].as_int64();
  const int64_t b = args[1].as_int64();
  // Must come before the division by g: for two zeros the common divisor is 0.
  if (a == 0 || b == 0) return Value::make_int64(0);
  RUVO_ASSIGN_OR_RETURN(const int64_t g0, euclid(a, b));
  RUVO_ASSIGN_OR_RETURN(const int64_t g, checked_abs(g0));
  // Dividing before multiplying keeps the intermediate small: for 4 and 6, g is 2 and the result
  // is 2 x 6 = 12. The product then overflows only if the multiple itself does not fit.
  RUVO_ASSIGN_OR_RETURN(const int64_t x, checked_abs(a / g));
  RUVO_ASSIGN_OR_RETURN(const int64_t y, checked_abs(b));
  return checked_i64(checked::mul(x, y), checked::kInt64MulOverflow);
}

// factorial: the product 2 x 3 x ... x n in checked Int64 arithmetic; from
// n = 21 on it does not fit and is the multiplication overflow error.
FunctionResult factorial_body(Args args) {
  if (args[0].kind() != ValueKind::Int64) return fail("Factorial requires integer argument");
  const int64_t n = args[0].as_int64();
  if (n < 0) return fail("Factorial requires non-negative integer");
  int64_t r = 1;
  // 0 and 1 skip the loop and give 1. A huge n costs little, since the product fails at i = 21 at
  // the latest.
  for (int64_t i = 2; i <= n; ++i) {
    const std::optional<int64_t> next = checked::mul(r, i);
    if (!next) return fail(checked::kInt64MulOverflow);
    r = *next;
  }
  return Value::make_int64(r);
}

enum class Bits : uint8_t { And, Or, Xor, Shl, Shr };

template <Bits kOp>
FunctionResult bitwise(Args args) {
  // Indexed by the value of kOp, so the order must follow the Bits enumerators.
  static constexpr std::string_view kMessages[] = {
      "Bitwise AND requires integer arguments", "Bitwise OR requires integer arguments",
      "Bitwise XOR requires integer arguments", "Bit shift left requires integer arguments",
      "Bit shift right requires integer arguments"};
  if (!both_int64(args)) return fail(kMessages[static_cast<size_t>(kOp)]);
  const int64_t a = args[0].as_int64();
  const int64_t b = args[1].as_int64();
  switch (kOp) {
    case Bits::And:
      return Value::make_int64(a & b);
    case Bits::Or:
      return Value::make_int64(a | b);
    case Bits::Xor:
      return Value::make_int64(a ^ b);
    case Bits::Shl:
      // The count is reduced to its low six bits, as a shift by 64 or more is undefined: 64 shifts
      // by 0, 65 by 1 and -1 by 63. Shifting as unsigned lets bits drop off the top without signed
      // overflow.
      return Value::make_int64(static_cast<int64_t>(static_cast<uint64_t>(a) << (b & 63)));
    case Bits::Shr:
      // The shift keeps the sign: -8 >> 1 is -4.
      return Value::make_int64(a >> (b & 63));
  }
  return Value::make_int64(0);
}

constexpr std::string_view kBinaryArity = "Binary arithmetic requires 2 arguments";

// Codes run from 0 to 44 in row order. The bodies index their arguments unchecked, so the count in
// a row must cover what its body reads; "-" asks for one because its body looks at the size
// itself.
constexpr ScalarBody kArithmeticBodies[] = {
    {0, "+", 2, kBinaryArity, binary_body<ArithmeticOp::Add>},
    {1, "-", 1, kBinaryArity, subtract_or_negate, false, 1},
    {2, "*", 2, kBinaryArity, binary_body<ArithmeticOp::Mul>},
    {3, "/", 2, kBinaryArity, binary_body<ArithmeticOp::Div>},
    {4, "%", 2, kBinaryArity, binary_body<ArithmeticOp::Mod>},
    {5, "abs", 1, {}, abs_body},
    {6, "ceil", 1, {}, rounding<Rounding::Ceil>},
    {7, "floor", 1, {}, rounding<Rounding::Floor>},
    {8, "round", 1, {}, rounding<Rounding::Round>},
    {9, "negation", 1, {}, negate_body},
    {10, "pow", 2, "Power requires 2 arguments", math2<kPow>},
    {11, "sqrt", 1, {}, math1<kSqrt>},
    {12, "ln", 1, {}, math1<kLn>},
    {13, "exp", 1, {}, math1<kExp>},
    {14, "sin", 1, {}, math1<kSin>},
    {15, "cos", 1, {}, math1<kCos>},
    {16, "tan", 1, {}, math1<kTan>},
    {17, "asin", 1, {}, math1<kAsin>},
    {18, "acos", 1, {}, math1<kAcos>},
    {19, "atan", 1, {}, math1<kAtan>},
    {20, "atan2", 2, "Atan2 requires 2 arguments", math2<kAtan2>},
    {21, "sinh", 1, {}, math1<kSinh>},
    {22, "cosh", 1, {}, math1<kCosh>},
    {23, "tanh", 1, {}, math1<kTanh>},
    {24, "degrees", 1, {}, math1<kDegrees>},
    {25, "radians", 1, {}, math1<kRadians>},
    {26, "sign", 1, {}, sign_body},
    {27, "pi", 0, {}, pi_body},
    {28, "rand", 0, {}, rand_body},
    {29, "cbrt", 1, {}, math1<kCbrt>},
    {30, "cot", 1, {}, math1<kCot>},
    {31, "log2", 1, {}, math1<kLog2>},
    {32, "even", 1, {}, even_body},
    {33, "gcd", 2, "Gcd requires 2 arguments", gcd_body},
    {34, "lcm", 2, "Lcm requires 2 arguments", lcm_body},
    {35, "factorial", 1, {}, factorial_body},
    {36, "gamma", 1, {}, math1<kGamma>},
    {37, "lgamma", 1, {}, math1<kLgamma>},
    {38, "set_seed", 1, {}, set_seed_body},
    {39, "&", 2, "Bitwise AND requires 2 arguments", bitwise<Bits::And>},
    {40, "|", 2, "Bitwise OR requires 2 arguments", bitwise<Bits::Or>},
    {41, "#", 2, "Bitwise XOR requires 2 arguments", bitwise<Bits::Xor>},
    {42, "<<", 2, "Bit shift left requires 2 arguments", bitwise<Bits::Shl>},
    {43, ">>", 2, "Bit shift right requires 2 arguments", bitwise<Bits::Shr>},
    {44, "log10", 1, {}, math1<kLog10>},
};

constexpr ScalarFamilyTable kArithmeticTable = {
    ScalarFamily::Arithmetic, "Arithmetic requires at least one argument", kArithmeticBodies};

}  // namespace

// The table has internal linkage, so this reference is how other code reaches it; it stays valid
// for the whole run.
const ScalarFamilyTable& arithmetic_family() { return kArithmeticTable; }

}  // namespace ruvo
