/*
 * Runs the evaluator's operators over whole Arrow arrays, chosen by kernel name. A call maps the
 * name to an enum, checks the operands, picks a loop by the column's Arrow type and returns a new
 * array together with its physical type. Values and validity are computed apart: the loops also
 * run over null rows, and the validity bitmap hides what they wrote there, so a failure in such a
 * row must be ignored afterwards. Operands may be slices, while results start at offset 0, hence
 * the care with offsets. Operands that a kernel cannot take give an error text instead of a
 * column.
 */
#include "processor/expression/kernels.h"

#include <arrow/util/bitmap_ops.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "base/allocation.h"
#include "base/enum_table.h"
#include "processor/execution_error.h"

namespace ruvo::processor {
namespace {

// Arithmetic first (up to Mod), then the comparisons, then the logic.
enum class BinaryKernel : uint8_t {
  Add,
  Sub,
  Mul,
  Div,
  // Must stay the last arithmetic value: apply_binary_kernel gives everything up to here the
  // operand's physical type and everything after it Bool.
  Mod,
  Eq,
  Neq,
  Lt,
  LtEq,
  Gt,
  GtEq,
  And,
  Or,
  Xor
};

// The names have to match the kernel column of kBinaryOperators in evaluator_internal.h; a name
// not found here ends as "Unknown binary kernel".
inline constexpr auto kBinaryKernels = make_enum_table<BinaryKernel>({
    {BinaryKernel::Add, "add"},
    {BinaryKernel::Sub, "sub"},
    {BinaryKernel::Mul, "mul"},
    {BinaryKernel::Div, "div"},
    {BinaryKernel::Mod, "mod"},
    {BinaryKernel::Eq, "eq"},
    {BinaryKernel::Neq, "neq"},
    {BinaryKernel::Lt, "lt"},
    {BinaryKernel::LtEq, "lt_eq"},
    {BinaryKernel::Gt, "gt"},
    {BinaryKernel::GtEq, "gt_eq"},
    {BinaryKernel::And, "and"},
    {BinaryKernel::Or, "or"},
    {BinaryKernel::Xor, "xor"},
});

// The null tests share the default branch of unary, so a value added here would be computed as a
// null test until it gets a case of its own.
enum class UnaryKernel : uint8_t { Not, Negate, IsNull, IsNotNull };

inline constexpr auto kUnaryKernels = make_enum_table<UnaryKernel>({
    {UnaryKernel::Not, "not"},
    {UnaryKernel::Negate, "negate"},
    {UnaryKernel::IsNull, "is_null"},
    {UnaryKernel::IsNotNull, "is_not_null"},
});

using BufferPtr = std::shared_ptr<arrow::Buffer>;
using Refusal = Unexpected<std::string>;

// Carries the reason as plain text, which as_array_result later wraps in an ExecutionError. The
// evaluator can answer a refusal by running the registered function row by row, so it need not
// fail the statement.
Refusal refuse(std::string message) { return Refusal{std::move(message)}; }

Refusal refuse_op(std::string_view kernel, std::string_view why) {
  return refuse("Arrow " + std::string(kernel) + " failed: " + std::string(why));
}

// The bytes are uninitialized, so the caller has to write all that it exposes. ValueUnsafe does
// not look at the status, which is why require_allocated comes first.
BufferPtr allocate(int64_t bytes) {
  auto buffer = arrow::AllocateBuffer(bytes);
  require_allocated(buffer);
  return std::move(buffer).ValueUnsafe();
}

// Apart from the last byte the content is uninitialized until the caller writes it. For 10 bits
// there are 2 bytes, and clearing the second leaves bits 10 to 15 unset as long as the caller
// writes single bits.
BufferPtr allocate_bitmap(int64_t bits) {
  // Not arrow::AllocateBitmap: it makes its shared buffer where a failed
  // allocation ends the process; here it fails the statement.
  BufferPtr buffer = allocate(arrow::bit_util::BytesForBits(bits));
  // The bits past the last one read as unset.
  if (buffer->size() > 0) buffer->mutable_data()[buffer->size() - 1] = 0;
  return buffer;
}

// The bitmap of `bits` bits starting at `offset` of `data`, moved to offset
// 0 (the buffer itself when it already starts there).
BufferPtr aligned_bitmap(const BufferPtr& buffer, int64_t offset, int64_t bits) {
  // The result can be the operand's own buffer, so callers may only read it, and it can be longer
  // than `bits` needs.
  if (offset == 0) return buffer;
  auto copy =
      arrow::internal::CopyBitmap(arrow::default_memory_pool(), buffer->data(), offset, bits);
  require_allocated(copy);
  return std::move(copy).ValueUnsafe();
}

// Validity of the rows valid in both operands (nullptr: every row valid).
BufferPtr both_valid(const arrow::ArrayData& l, const arrow::ArrayData& r, int64_t* null_count) {
  const int64_t n = l.length;
  // A column without nulls may have no bitmap at all, so buffers[0] is touched only after its null
  // count says there is one.
  const bool ln = l.GetNullCount() > 0;
  const bool rn = r.GetNullCount() > 0;
  BufferPtr out;
  // Nulls of the two sides can share a row, so the count is taken from the combined bitmap and not
  // by adding. Nulls in rows 1 and 2 on the left and 2 and 3 on the right make three null rows,
  // not four.
  if (ln && rn) {
    auto made = arrow::internal::BitmapAnd(arrow::default_memory_pool(), l.buffers[0]->data(),
                                           l.offset, r.buffers[0]->data(), r.offset, n, 0);
    require_allocated(made);
    out = std::move(made).ValueUnsafe();
  } else if (ln) {
    out = aligned_bitmap(l.buffers[0], l.offset, n);
  } else if (rn) {
    out = aligned_bitmap(r.buffers[0], r.offset, n);
  }
  *null_count = out ? n - arrow::internal::CountSetBits(out->data(), 0, n) : 0;
  return out;
}

// Takes buffers that start at offset 0. A null `validity` means that every row is valid, and
// `null_count` has to agree with the bitmap because Arrow takes it as given.
std::shared_ptr<arrow::Array> make_array(std::shared_ptr<arrow::DataType> type, int64_t n,
                                         BufferPtr validity, BufferPtr values, int64_t null_count) {
  return arrow::MakeArray(arrow::ArrayData::Make(
      std::move(type), n, {std::move(validity), std::move(values)}, null_count));
}

// `i` counts from bit 0 of the bitmap, so the bitmap of a sliced column has to go through
// aligned_bitmap first.
bool valid_at(const uint8_t* validity, int64_t i) {
  return validity == nullptr || arrow::bit_util::GetBit(validity, i);
}

// Calls `f` with std::type_identity<T> for the C type T of a numeric Arrow
// type, and with std::type_identity<void> for any other type.
template <typename F>
auto visit_number_type(arrow::Type::type id, F&& f) {
  // `f` is compiled for each of these tags, void included, although one is called. Callers
  // therefore guard the void case with if constexpr and give their lambdas one fixed return type.
  switch (id) {
    case arrow::Type::INT8:
      return f(std::type_identity<int8_t>{});
    case arrow::Type::INT16:
      return f(std::type_identity<int16_t>{});
    case arrow::Type::INT32:
      return f(std::type_identity<int32_t>{});
    case arrow::Type::INT64:
      return f(std::type_identity<int64_t>{});
    case arrow::Type::UINT8:
      return f(std::type_identity<uint8_t>{});
    case arrow::Type::UINT16:
      return f(std::type_identity<uint16_t>{});
    case arrow::Type::UINT32:
      return f(std::type_identity<uint32_t>{});
    case arrow::Type::UINT64:
      return f(std::type_identity<uint64_t>{});
    case arrow::Type::FLOAT:
      return f(std::type_identity<float>{});
    case arrow::Type::DOUBLE:
      return f(std::type_identity<double>{});
    default:
      return f(std::type_identity<void>{});
  }
}

// --- arithmetic -----------------------------------------------------------

template <typename T>
struct Arith {
  // Each sets `bad` when the result does not exist (overflow, zero divisor).
  static T add(T a, T b, bool& bad) {
    // The float branches leave `bad` untouched, since an overflow gives an infinity and not a
    // failure. The caller must therefore set it to false beforehand.
    if constexpr (std::is_floating_point_v<T>) {
      return a + b;
    } else {
      T r;
      // The check is against the type of `r`, so narrow integers fail at their own range: for
      // int8_t, 100 + 100 wraps to -56 and sets `bad`.
      bad = __builtin_add_overflow(a, b, &r);
      return r;
    }
  }
  static T sub(T a, T b, bool& bad) {
    if constexpr (std::is_floating_point_v<T>) {
      return a - b;
    } else {
      T r;
      bad = __builtin_sub_overflow(a, b, &r);
      return r;
    }
  }
  static T mul(T a, T b, bool& bad) {
    if constexpr (std::is_floating_point_v<T>) {
      return a * b;
    } else {
      T r;
      bad = __builtin_mul_overflow(a, b, &r);
      return r;
    }
  }
  static bool no_quotient(T a, T b) {
    if constexpr (std::is_signed_v<T>) {
      // The lowest value has no positive counterpart: for int8_t, -128 / -1 would be 128, above
      // the maximum of 127. In the wider types that division is undefined and can trap, so it has
      // to be found before dividing.
      return b == 0 || (a == std::numeric_limits<T>::min() && b == T(-1));
    } else {
      return b == 0;
    }
  }
  static T div(T a, T b, bool& bad) {
    if constexpr (std::is_floating_point_v<T>) {
      return a / b;
    } else {
      bad = no_quotient(a, b);
      // The 0 is a filler that keeps the division from running on such a pair. The loop in
      // arithmetic also visits null rows, whose slots may well hold a zero divisor, and it has to
      // get past them.
      return bad ? T(0) : static_cast<T>(a / b);
    }
  }
  static T mod(T a, T b, bool& bad) {
    if constexpr (std::is_floating_point_v<T>) {
      return static_cast<T>(std::fmod(a, b));
    } else {
      bad = no_quotient(a, b);
      // The result takes the sign of the dividend, as fmod does for floats: -7 % 3 is -1. The
      // pairs without a quotient are excluded here too, because the language leaves a % b
      // undefined for them.
      return bad ? T(0) : static_cast<T>(a % b);
    }
  }
};

// The first pass computes all rows and just notes whether one went bad. Only then does a second
// pass look for a bad row that is valid. [4, null, 6] / [2, 0, 3] gives [2, null, 2] although row
// 1 divides by zero; were row 1 valid, the whole column would be refused.
template <typename T, T (*kOp)(T, T, bool&)>
Result<std::shared_ptr<arrow::Array>, std::string> arithmetic(std::string_view kernel,
                                                              const arrow::ArrayData& l,
                                                              const arrow::ArrayData& r) {
  const int64_t n = l.length;
  // GetValues already adds the array's offset, so `i` starts at 0 for a slice too.
  const T* a = l.GetValues<T>(1);
  const T* b = r.GetValues<T>(1);
  BufferPtr values = allocate(n * static_cast<int64_t>(sizeof(T)));
  T* out = reinterpret_cast<T*>(values->mutable_data());
  bool any_bad = false;
  for (int64_t i = 0; i < n; ++i) {
    bool bad = false;
    out[i] = kOp(a[i], b[i], bad);
    any_bad |= bad;
  }
  int64_t null_count = 0;
  BufferPtr validity = both_valid(l, r, &null_count);
  if (any_bad) {
    // Only rows valid on both sides count.
    const uint8_t* v = validity ? validity->data() : nullptr;
    for (int64_t i = 0; i < n; ++i) {
      bool bad = false;
      kOp(a[i], b[i], bad);
      if (bad && valid_at(v, i)) {
        return refuse_op(kernel, kernel == "div" || kernel == "mod"
                                     ? "integer division by zero or overflow"
                                     : "integer overflow");
      }
    }
  }
  // The left type serves for the result because binary has checked that both operands have the
  // same one.
  return make_array(l.type, n, std::move(validity), std::move(values), null_count);
}

template <typename T>
Result<std::shared_ptr<arrow::Array>, std::string> arithmetic_of(BinaryKernel k,
                                                                 std::string_view kernel,
                                                                 const arrow::ArrayData& l,
                                                                 const arrow::ArrayData& r) {
  switch (k) {
    case BinaryKernel::Add:
      return arithmetic<T, Arith<T>::add>(kernel, l, r);
    case BinaryKernel::Sub:
      return arithmetic<T, Arith<T>::sub>(kernel, l, r);
    case BinaryKernel::Mul:
      return arithmetic<T, Arith<T>::mul>(kernel, l, r);
    case BinaryKernel::Div:
      return arithmetic<T, Arith<T>::div>(kernel, l, r);
    // This is Mod: binary handles the comparisons and the logic in cases of their own and sends
    // just the arithmetic kernels here.
    default:
      return arithmetic<T, Arith<T>::mod>(kernel, l, r);
  }
}

// --- comparison -----------------------------------------------------------

template <BinaryKernel K, typename A>
bool compare(const A& a, const A& b) {
  // K is a template argument, so each instance holds one comparison and no branch on the operator
  // within the row loop. Besides integers it serves bools, where false sorts before true, and byte
  // views.
  if constexpr (K == BinaryKernel::Eq) return a == b;
  if constexpr (K == BinaryKernel::Neq) return a != b;
  if constexpr (K == BinaryKernel::Lt) return a < b;
  if constexpr (K == BinaryKernel::LtEq) return a <= b;
  if constexpr (K == BinaryKernel::Gt) return a > b;
  return a >= b;
}

// One block of `pred(base + j)` into bytes, a loop the compiler vectorizes.
// The AVX2 form is chosen at run time where the processor has it: without
// it the comparisons of 64-bit values cannot be vectorized.
// `pred` is taken by value: a copy the byte stores cannot alias, so that
// what it captured stays in registers.
template <typename Pred>
void fill_bytes(uint8_t* bytes, int64_t base, int64_t m, Pred pred) {
  for (int64_t j = 0; j < m; ++j) bytes[j] = static_cast<uint8_t>(pred(base + j));
}
#if defined(__x86_64__)
template <typename Pred>
[[gnu::target("avx2")]] void fill_bytes_avx2(uint8_t* bytes, int64_t base, int64_t m, Pred pred) {
  for (int64_t j = 0; j < m; ++j) bytes[j] = static_cast<uint8_t>(pred(base + j));
}

bool have_avx2() {
  // The static asks the processor once and keeps the answer for later calls.
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#else
template <typename Pred>
void fill_bytes_avx2(uint8_t* bytes, int64_t base, int64_t m, Pred pred) {
  fill_bytes(bytes, base, m, pred);
}

bool have_avx2() { return false; }
#endif

// Packs `pred(i)` for every row into `bits`: each block of rows first into
// bytes, then eight bytes a step into one bit each.
template <typename Pred>
void fill_bits(uint8_t* bits, int64_t n, Pred pred) {
  // A multiple of 8, so that each block starts on a byte boundary of `bits`. With 1030 rows the
  // second block has base 1024 and m = 6, and it writes the single byte bits[128].
  constexpr int64_t kBlock = 1024;
  alignas(64) uint8_t bytes[kBlock];
  const bool avx2 = have_avx2();
  for (int64_t base = 0; base < n; base += kBlock) {
    const int64_t m = std::min(kBlock, n - base);
    if (avx2) {
      fill_bytes_avx2(bytes, base, m, pred);
    } else {
      fill_bytes(bytes, base, m, pred);
    }
    // Rounds up to whole groups of eight: m = 10 gives 16. Bytes 10 to 15 are then cleared, or
    // leftovers of an earlier block would show up as bits past the last row.
    const int64_t padded = (m + 7) / 8 * 8;
    for (int64_t j = m; j < padded; ++j) bytes[j] = 0;
    for (int64_t j = 0; j < padded; j += 8) {
      // Counting on little-endian order, byte k puts its flag at bit 8k of the word, and the
      // multiplier's bit 56 - 7k shifts it to 56 + k. The bytes 1, 0, 1, 0, 0, 0, 0, 0 thus pack
      // into 5.
      uint64_t word;
      std::memcpy(&word, bytes + j, 8);
      // Byte k (0 or 1) lands on bit k of the top byte.
      bits[(base + j) / 8] = static_cast<uint8_t>((word * 0x0102040810204080ULL) >> 56);
    }
  }
}

// A boolean column of `pred(i)` for every row.
template <typename Pred>
std::shared_ptr<arrow::Array> boolean_of(const arrow::ArrayData& l, const arrow::ArrayData& r,
                                         Pred pred) {
  const int64_t n = l.length;
  BufferPtr values = allocate_bitmap(n);
  // `pred` also runs on null rows, so it has to cope with whatever their slots hold; the validity
  // below hides those answers.
  fill_bits(values->mutable_data(), n, pred);
  int64_t null_count = 0;
  BufferPtr validity = both_valid(l, r, &null_count);
  return make_array(arrow::boolean(), n, std::move(validity), std::move(values), null_count);
}

// Floats compare as numbers, as constants and stored values do: 0.0 equals
// -0.0, and a NaN is equal to nothing (not even itself) and neither less nor
// greater than anything.
template <BinaryKernel K, typename T>
bool compare_floats(T a, T b) {
  if constexpr (K == BinaryKernel::Eq) return a == b;
  // With a NaN on either side a == b is false, so NaN <> 1.0 and NaN <> NaN are both true, while
  // <= and >= stay false.
  if constexpr (K == BinaryKernel::Neq) return !(a == b);
  if constexpr (K == BinaryKernel::Lt) return a < b;
  if constexpr (K == BinaryKernel::LtEq) return a <= b;
  if constexpr (K == BinaryKernel::Gt) return a > b;
  return a >= b;
}

template <BinaryKernel K, typename T>
std::shared_ptr<arrow::Array> compare_numbers(const arrow::ArrayData& l,
                                              const arrow::ArrayData& r) {
  const T* a = l.GetValues<T>(1);
  const T* b = r.GetValues<T>(1);
  if constexpr (std::is_floating_point_v<T>) {
    return boolean_of(l, r, [a, b](int64_t i) { return compare_floats<K>(a[i], b[i]); });
  } else {
    return boolean_of(l, r, [a, b](int64_t i) { return compare<K>(a[i], b[i]); });
  }
}

template <BinaryKernel K>
std::shared_ptr<arrow::Array> compare_bools(const arrow::ArrayData& l, const arrow::ArrayData& r) {
  // Single bits cannot be reached through a shifted pointer, so these are the raw buffers and each
  // column's offset is added for every row.
  const uint8_t* a = l.buffers[1]->data();
  const uint8_t* b = r.buffers[1]->data();
  return boolean_of(l, r, [&](int64_t i) {
    return compare<K>(arrow::bit_util::GetBit(a, l.offset + i),
                      arrow::bit_util::GetBit(b, r.offset + i));
  });
}

template <BinaryKernel K>
std::shared_ptr<arrow::Array> compare_bytes(const arrow::Array& left, const arrow::Array& right) {
  // StringArray derives from BinaryArray, so one cast fits both types. GetView applies the slice
  // offset, and views compare by unsigned bytes with a prefix first: "Z" < "a" and "ab" < "abc".
  const auto& a = static_cast<const arrow::BinaryArray&>(left);
  const auto& b = static_cast<const arrow::BinaryArray&>(right);
  return boolean_of(*left.data(), *right.data(),
                    [&](int64_t i) { return compare<K>(a.GetView(i), b.GetView(i)); });
}

template <BinaryKernel K>
std::shared_ptr<arrow::Array> comparison(const arrow::Array& left, const arrow::Array& right) {
  const arrow::ArrayData& l = *left.data();
  const arrow::ArrayData& r = *right.data();
  switch (left.type_id()) {
    case arrow::Type::BOOL:
      return compare_bools<K>(l, r);
    case arrow::Type::STRING:
    case arrow::Type::BINARY:
      return compare_bytes<K>(left, right);
    default:
      return visit_number_type(left.type_id(), [&](auto t) -> std::shared_ptr<arrow::Array> {
        using T = typename decltype(t)::type;
        // A null result means that the type has no comparison here; binary turns it into a
        // refusal.
        if constexpr (std::is_void_v<T>) {
          return nullptr;
        } else {
          return compare_numbers<K, T>(l, r);
        }
      });
  }
}

// --- boolean logic --------------------------------------------------------

// The validity bits of a column from offset 0, all ones when the column
// has no nulls.
BufferPtr validity_bits(const arrow::ArrayData& a) {
  if (a.GetNullCount() > 0) return aligned_bitmap(a.buffers[0], a.offset, a.length);
  BufferPtr all = allocate_bitmap(a.length);
  // This also sets the spare bits of the last byte, which does no harm because logic counts the
  // first n bits alone.
  std::memset(all->mutable_data(), 0xFF, static_cast<size_t>(all->size()));
  return all;
}

// `op(lv, lvalid, rv, rvalid, &value, &valid)` byte by byte. Without nulls
// on either side every row is valid and only the values are combined.
template <typename Op>
std::shared_ptr<arrow::Array> logic(const arrow::ArrayData& l, const arrow::ArrayData& r, Op op) {
  const int64_t n = l.length;
  const int64_t bytes = (n + 7) / 8;
  // One byte step combines eight rows, so bit i has to mean the same row on both sides. Slices
  // with different offsets would otherwise pair the wrong rows.
  const BufferPtr av = aligned_bitmap(l.buffers[1], l.offset, n);
  const BufferPtr bv = aligned_bitmap(r.buffers[1], r.offset, n);
  BufferPtr values = allocate_bitmap(n);
  uint8_t* out = values->mutable_data();
  const uint8_t* a = av->data();
  const uint8_t* b = bv->data();
  if (l.GetNullCount() == 0 && r.GetNullCount() == 0) {
    for (int64_t i = 0; i < bytes; ++i) {
      // Discarded: with 0xFF as validity on both sides, each of the three operations yields 0xFF
      // here.
      uint8_t ok;
      op(a[i], 0xFF, b[i], 0xFF, out[i], ok);
    }
    return make_array(arrow::boolean(), n, nullptr, std::move(values), 0);
  }
  const BufferPtr x = validity_bits(l);
  const BufferPtr y = validity_bits(r);
  BufferPtr validity = allocate_bitmap(n);
  const uint8_t* aok = x->data();
  const uint8_t* bok = y->data();
  uint8_t* ok = validity->mutable_data();
  for (int64_t i = 0; i < bytes; ++i) op(a[i], aok[i], b[i], bok[i], out[i], ok[i]);
  // Counted after the operation, since AND and OR can decide a row that has a null operand. If no
  // null is left, the bitmap is dropped.
  const int64_t null_count = n - arrow::internal::CountSetBits(ok, 0, n);
  return make_array(arrow::boolean(), n, null_count ? std::move(validity) : nullptr,
                    std::move(values), null_count);
}

// A valid false decides the row whatever the other side is. For false AND null, a_false is 1, so
// the row is valid with value 0; for true AND null neither side is a known false and `ok` is 0.
// The values are masked by validity because the bit under a null is arbitrary.
constexpr auto kleene_and = [](uint8_t a, uint8_t aok, uint8_t b, uint8_t bok, uint8_t& v,
                               uint8_t& ok) {
  const uint8_t a_false = static_cast<uint8_t>(aok & ~a);
  const uint8_t b_false = static_cast<uint8_t>(bok & ~b);
  ok = static_cast<uint8_t>((aok & bok) | a_false | b_false);
  v = static_cast<uint8_t>(a & b & aok & bok);
};
// Here a valid true decides: true OR null gives a_true = 1, hence valid and true, while false OR
// null stays null with value 0.
constexpr auto kleene_or = [](uint8_t a, uint8_t aok, uint8_t b, uint8_t bok, uint8_t& v,
                              uint8_t& ok) {
  const uint8_t a_true = static_cast<uint8_t>(aok & a);
  const uint8_t b_true = static_cast<uint8_t>(bok & b);
  ok = static_cast<uint8_t>((aok & bok) | a_true | b_true);
  v = static_cast<uint8_t>(a_true | b_true);
};
// No single operand can decide an XOR, so a null on either side makes the row null.
constexpr auto plain_xor = [](uint8_t a, uint8_t aok, uint8_t b, uint8_t bok, uint8_t& v,
                              uint8_t& ok) {
  ok = static_cast<uint8_t>(aok & bok);
  v = static_cast<uint8_t>((a ^ b) & ok);
};

std::string type_name(const arrow::Array& a) { return a.type()->ToString(); }

Result<std::shared_ptr<arrow::Array>, std::string> binary(BinaryKernel k, std::string_view kernel,
                                                          const arrow::Array& left,
                                                          const arrow::Array& right) {
  const bool logical = k == BinaryKernel::And || k == BinaryKernel::Or || k == BinaryKernel::Xor;
  // Comes before the general checks so that a non-boolean operand is named in the message, even
  // when both sides share the same wrong type.
  if (logical) {
    for (const arrow::Array* a : {&left, &right}) {
      if (a->type_id() != arrow::Type::BOOL) {
        return refuse("Arrow " + std::string(kernel) + ": expected BooleanArray, got " +
                      type_name(*a));
      }
    }
  }
  // The loops take their row count from the left column, so a shorter right one would be read past
  // its end.
  if (left.length() != right.length()) return refuse_op(kernel, "arrays of different lengths");
  // Both value buffers are read as the left side's C type. Nothing is widened: int32 with int64 is
  // refused.
  if (!left.type()->Equals(*right.type())) {
    return refuse_op(kernel,
                     "arrays of different types " + type_name(left) + " and " + type_name(right));
  }
  const arrow::ArrayData& l = *left.data();
  const arrow::ArrayData& r = *right.data();
  std::shared_ptr<arrow::Array> out;
  switch (k) {
    case BinaryKernel::And:
      return logic(l, r, kleene_and);
    case BinaryKernel::Or:
      return logic(l, r, kleene_or);
    case BinaryKernel::Xor:
      return logic(l, r, plain_xor);
    case BinaryKernel::Eq:
      out = comparison<BinaryKernel::Eq>(left, right);
      break;
    case BinaryKernel::Neq:
      out = comparison<BinaryKernel::Neq>(left, right);
      break;
    case BinaryKernel::Lt:
      out = comparison<BinaryKernel::Lt>(left, right);
      break;
    case BinaryKernel::LtEq:
      out = comparison<BinaryKernel::LtEq>(left, right);
      break;
    case BinaryKernel::Gt:
      out = comparison<BinaryKernel::Gt>(left, right);
      break;
    case BinaryKernel::GtEq:
      out = comparison<BinaryKernel::GtEq>(left, right);
      break;
    default:
      return visit_number_type(
          left.type_id(), [&](auto t) -> Result<std::shared_ptr<arrow::Array>, std::string> {
            using T = typename decltype(t)::type;
            if constexpr (std::is_void_v<T>) {
              return refuse_op(kernel, "no arithmetic over " + type_name(left));
            } else {
              return arithmetic_of<T>(k, kernel, l, r);
            }
          });
  }
  if (!out) return refuse_op(kernel, "no comparison over " + type_name(left));
  return out;
}

// --- unary ----------------------------------------------------------------

template <typename T>
Result<std::shared_ptr<arrow::Array>, std::string> negate(const arrow::ArrayData& a) {
  const int64_t n = a.length;
  const T* in = a.GetValues<T>(1);
  BufferPtr values = allocate(n * static_cast<int64_t>(sizeof(T)));
  T* out = reinterpret_cast<T*>(values->mutable_data());
  bool any_bad = false;
  for (int64_t i = 0; i < n; ++i) {
    if constexpr (std::is_floating_point_v<T>) {
      // Flips the sign bit, so 0.0 becomes -0.0, which 0 - x would not give.
      out[i] = -in[i];
    } else {
      any_bad |= in[i] == std::numeric_limits<T>::min();
      // Unsigned subtraction wraps where a signed one would be undefined. For int8_t, -128 comes
      // back as -128, and the pass below decides whether that row counts.
      out[i] = static_cast<T>(static_cast<std::make_unsigned_t<T>>(0) -
                              static_cast<std::make_unsigned_t<T>>(in[i]));
    }
  }
  BufferPtr validity = a.GetNullCount() > 0 ? aligned_bitmap(a.buffers[0], a.offset, n) : nullptr;
  if (any_bad) {
    const uint8_t* v = validity ? validity->data() : nullptr;
    for (int64_t i = 0; i < n; ++i) {
      // As in arithmetic, the lowest value under a null is no failure.
      if (in[i] == std::numeric_limits<T>::min() && valid_at(v, i)) {
        return refuse_op("negate", "integer overflow");
      }
    }
  }
  return make_array(a.type, n, std::move(validity), std::move(values), a.GetNullCount());
}

Result<std::shared_ptr<arrow::Array>, std::string> unary(UnaryKernel k, const arrow::Array& array) {
  const arrow::ArrayData& a = *array.data();
  const int64_t n = a.length;
  switch (k) {
    case UnaryKernel::Not: {
      if (array.type_id() != arrow::Type::BOOL) {
        return refuse("Arrow not: expected BooleanArray, got " + type_name(array));
      }
      BufferPtr values = allocate_bitmap(n);
      // Null rows are inverted as well; the validity copied from the operand keeps them null.
      arrow::internal::InvertBitmap(a.buffers[1]->data(), a.offset, n, values->mutable_data(), 0);
      BufferPtr validity =
          a.GetNullCount() > 0 ? aligned_bitmap(a.buffers[0], a.offset, n) : nullptr;
      return make_array(arrow::boolean(), n, std::move(validity), std::move(values),
                        a.GetNullCount());
    }
    case UnaryKernel::Negate:
      return visit_number_type(
          array.type_id(), [&](auto t) -> Result<std::shared_ptr<arrow::Array>, std::string> {
            using T = typename decltype(t)::type;
            // Unsigned types are refused along with the non-numeric ones, as they cannot hold a
            // negative result.
            if constexpr (std::is_void_v<T> || std::is_unsigned_v<T>) {
              return refuse_op("negate", "no negation over " + type_name(array));
            } else {
              return negate<T>(a);
            }
          });
    default: {
      // The null tests: the result has no nulls.
      BufferPtr values = allocate_bitmap(n);
      uint8_t* out = values->mutable_data();
      // A column of the null type has no validity bitmap to read, yet all its rows are null, so it
      // is answered before the buffers are touched.
      if (array.type_id() == arrow::Type::NA) {
        std::memset(out, 0xFF, static_cast<size_t>(values->size()));
      } else if (a.GetNullCount() > 0) {
        // A set validity bit means valid, the reverse of what is_null asks, so the copy is
        // inverted in place.
        arrow::internal::CopyBitmap(a.buffers[0]->data(), a.offset, n, out, 0);
        arrow::internal::InvertBitmap(out, 0, n, out, 0);
      } else {
        std::memset(out, 0, static_cast<size_t>(values->size()));
      }
      // `out` holds the is_null answer up to here; without nulls it is all zeros and becomes true
      // for all n rows.
      if (k == UnaryKernel::IsNotNull) arrow::internal::InvertBitmap(out, 0, n, out, 0);
      return make_array(arrow::boolean(), n, nullptr, std::move(values), 0);
    }
  }
}

Unexpected<ExecutionError> kernel_error(std::string_view text, std::string_view name) {
  return make_unexpected(ExecutionError::other(std::string(text) + std::string(name)));
}

// `type` is taken on trust and not compared with the array, so the caller has to pass the physical
// type that fits the kernel's output.
ArrayResult as_array_result(Result<std::shared_ptr<arrow::Array>, std::string> r,
                            PhysicalType type) {
  if (!r.ok()) return make_unexpected(ExecutionError::other(r.error()));
  return TypedArray{std::move(r).value(), type};
}

}  // namespace

// The kernel name goes into the error texts as given. Both arrays are tested for null before they
// are dereferenced, and a refusal from binary reaches the caller as an ExecutionError with the
// message unchanged.
ArrayResult apply_binary_kernel(std::string_view name, const TypedArray& left,
                                const TypedArray& right) {
  const std::optional<BinaryKernel> k = kBinaryKernels.from_name(name);
  if (!k) return kernel_error("Unknown binary kernel: ", name);
  if (!left.array || !right.array) return kernel_error("Missing column for kernel ", name);
  // Works by the order of the enum. The left operand's physical type is enough because operands of
  // different Arrow types are refused.
  const bool arith = *k <= BinaryKernel::Mod;
  return as_array_result(binary(*k, name, *left.array, *right.array),
                         arith ? left.physical_type : PhysicalType::Bool);
}

// Negation keeps the operand's physical type; NOT and the null tests give Bool whatever they were
// asked about.
ArrayResult apply_unary_kernel(std::string_view name, const TypedArray& operand) {
  const std::optional<UnaryKernel> k = kUnaryKernels.from_name(name);
  if (!k) return kernel_error("Unknown unary kernel: ", name);
  if (!operand.array) return kernel_error("Missing column for kernel ", name);
  return as_array_result(unary(*k, *operand.array),
                         *k == UnaryKernel::Negate ? operand.physical_type : PhysicalType::Bool);
}

}  // namespace ruvo::processor
