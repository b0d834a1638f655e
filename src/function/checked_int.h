#pragma once

// Checked 64-bit integer arithmetic and saturating conversions. Int64 and
// UInt64 results outside their range are errors with fixed texts, never a
// wrapped value or undefined behaviour; float-to-integer conversions saturate
// (NaN gives 0).

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace ruvo::checked {

inline constexpr std::string_view kInt64AddOverflow = "Int64 addition overflow";
inline constexpr std::string_view kInt64SubOverflow = "Int64 subtraction overflow";
inline constexpr std::string_view kInt64MulOverflow = "Int64 multiplication overflow";
inline constexpr std::string_view kInt64NegOverflow = "Int64 negation overflow";
inline constexpr std::string_view kInt64DivOverflow = "Int64 division overflow";
inline constexpr std::string_view kUInt64AddOverflow = "UInt64 addition overflow";
inline constexpr std::string_view kUInt64SubUnderflow = "UInt64 subtraction underflow";
inline constexpr std::string_view kUInt64SubOverflow = "UInt64 subtraction overflow";
inline constexpr std::string_view kUInt64MulOverflow = "UInt64 multiplication overflow";
inline constexpr std::string_view kInt128AddOverflow = "Int128 addition overflow";
inline constexpr std::string_view kInt128SubOverflow = "Int128 subtraction overflow";
inline constexpr std::string_view kInt128MulOverflow = "Int128 multiplication overflow";
inline constexpr std::string_view kInt128NegOverflow = "Int128 negation overflow";
inline constexpr std::string_view kInt128DivOverflow = "Int128 division overflow";
inline constexpr std::string_view kUInt128AddOverflow = "UInt128 addition overflow";
inline constexpr std::string_view kUInt128SubUnderflow = "UInt128 subtraction underflow";
inline constexpr std::string_view kUInt128SubOverflow = "UInt128 subtraction overflow";
inline constexpr std::string_view kUInt128MulOverflow = "UInt128 multiplication overflow";
// Every message above: the results that refuse a whole statement.
inline constexpr std::string_view kOverflowMessages[] = {
    kInt64AddOverflow,   kInt64SubOverflow,   kInt64MulOverflow,   kInt64NegOverflow,
    kInt64DivOverflow,   kUInt64AddOverflow,  kUInt64SubUnderflow, kUInt64SubOverflow,
    kUInt64MulOverflow,  kInt128AddOverflow,  kInt128SubOverflow,  kInt128MulOverflow,
    kInt128NegOverflow,  kInt128DivOverflow,  kUInt128AddOverflow, kUInt128SubUnderflow,
    kUInt128SubOverflow, kUInt128MulOverflow,
};

// Each returns the exact result, or none when it does not fit (T is int64_t
// or uint64_t).
template <typename T>
std::optional<T> add(T a, T b) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
template <typename T>
std::optional<T> sub(T a, T b) {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}
template <typename T>
std::optional<T> mul(T a, T b) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}
inline std::optional<int64_t> neg(int64_t a) {
  if (a == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return -a;
}

// Two's-complement wrap-around, for the few results defined modulo 2^64.
inline int64_t wrapping_mul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// |a| as an unsigned number; exact for every Int64, the smallest included.
inline uint64_t unsigned_abs(int64_t a) {
  return a < 0 ? uint64_t{0} - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
}

// Float to integer with saturation: NaN gives 0, values beyond the range the
// nearest bound, others are truncated toward zero.
inline uint64_t saturating_u64(double x) {
  if (!(x > 0)) return 0;  // NaN, zero and negatives
  if (x >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(x);
}
inline int64_t saturating_i64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (x < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

}  // namespace ruvo::checked
