#include "function/column_kernels.h"

#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bitmap_ops.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "function/checked_int.h"
#include "function/function_result.h"

namespace ruvo::column_kernels {
namespace {

// Calls f(first_row, row_count) for every run of valid rows.
template <typename F>
void for_valid_runs(const arrow::Array& column, F&& f) {
  if (column.null_count() == 0) {
    if (column.length() > 0) f(int64_t{0}, column.length());
    return;
  }
  arrow::internal::VisitSetBitRunsVoid(column.null_bitmap_data(), column.offset(), column.length(),
                                       f);
}

// Exact sum of a run: the values read as unsigned split into 32-bit halves,
// minus 2^64 for every negative value. Blocks are cut so that no partial sum
// can wrap.
__int128 sum_run(const int64_t* v, int64_t n) {
  constexpr int64_t kBlock = int64_t{1} << 30;
  __int128 total = 0;
  for (int64_t start = 0; start < n; start += kBlock) {
    const int64_t end = std::min(n, start + kBlock);
    uint64_t lo = 0, hi = 0, negatives = 0;
    for (int64_t i = start; i < end; ++i) {
      const auto u = static_cast<uint64_t>(v[i]);
      lo += u & 0xffffffffu;
      hi += u >> 32;
      negatives += u >> 63;
    }
    total += static_cast<__int128>(lo) + (static_cast<__int128>(hi) << 32) -
             (static_cast<__int128>(negatives) << 64);
  }
  return total;
}

double sum_run(const double* v, int64_t n) {
  double lanes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int j = 0; j < 8; ++j) lanes[j] += v[i + j];
  }
  double tail = 0;
  for (; i < n; ++i) tail += v[i];
  return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) +
         ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7])) + tail;
}

// The value ordering's "less" on binary64: NaN after every number.
inline bool float_less(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }
inline bool float_equal(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

ColumnResult refuse(const char* what, const arrow::Array& l, const arrow::Array& r) {
  return fail(std::string(what) + " kernel does not take " + l.type()->ToString() + " and " +
              r.type()->ToString());
}

// The validity bitmap of a row-wise result: valid where both inputs are.
Result<std::shared_ptr<arrow::Buffer>, std::string> both_valid(const arrow::Array& l,
                                                               const arrow::Array& r) {
  if (l.null_count() == 0 && r.null_count() == 0) return std::shared_ptr<arrow::Buffer>();
  auto anded = arrow::internal::OptionalBitmapAnd(
      arrow::default_memory_pool(), l.null_count() ? l.null_bitmap() : nullptr, l.offset(),
      r.null_count() ? r.null_bitmap() : nullptr, r.offset(), l.length());
  if (!anded.ok()) return fail(anded.status().ToString());
  return *std::move(anded);
}

Result<std::shared_ptr<arrow::Buffer>, std::string> allocate(int64_t bytes) {
  auto buffer = arrow::AllocateBuffer(bytes);
  if (!buffer.ok()) return fail(buffer.status().ToString());
  return std::shared_ptr<arrow::Buffer>(*std::move(buffer));
}

// Rows valid in both columns: whether any of them satisfies pred(i).
template <typename P>
bool any_valid_row(const arrow::Array& l, const arrow::Array& r, P&& pred) {
  for (int64_t i = 0; i < l.length(); ++i) {
    if (l.IsValid(i) && r.IsValid(i) && pred(i)) return true;
  }
  return false;
}

ColumnResult int64_arithmetic(ArithmeticOp op, const arrow::Int64Array& l,
                              const arrow::Int64Array& r) {
  const int64_t n = l.length();
  RUVO_ASSIGN_OR_RETURN(auto validity, both_valid(l, r));
  RUVO_ASSIGN_OR_RETURN(auto data, allocate(n * 8));
  auto* out = reinterpret_cast<int64_t*>(data->mutable_data());
  const int64_t* a = l.raw_values();
  const int64_t* b = r.raw_values();
  // Overflow is gathered over every row first (null rows hold arbitrary
  // payloads) and confirmed on the valid rows only when it is seen.
  bool overflow = false;
  std::string_view message;
  auto overflows_at = [&](int64_t i) {
    int64_t ignored;
    switch (op) {
      case ArithmeticOp::Add:
        return __builtin_add_overflow(a[i], b[i], &ignored);
      case ArithmeticOp::Subtract:
        return __builtin_sub_overflow(a[i], b[i], &ignored);
      case ArithmeticOp::Multiply:
        return __builtin_mul_overflow(a[i], b[i], &ignored);
    }
    return false;
  };
  switch (op) {
    case ArithmeticOp::Add: {
      uint64_t sign = 0;
      for (int64_t i = 0; i < n; ++i) {
        const uint64_t x = static_cast<uint64_t>(a[i]), y = static_cast<uint64_t>(b[i]);
        const uint64_t s = x + y;
        sign |= (x ^ s) & (y ^ s);
        out[i] = static_cast<int64_t>(s);
      }
      overflow = (sign >> 63) != 0;
      message = checked::kInt64AddOverflow;
      break;
    }
    case ArithmeticOp::Subtract: {
      uint64_t sign = 0;
      for (int64_t i = 0; i < n; ++i) {
        const uint64_t x = static_cast<uint64_t>(a[i]), y = static_cast<uint64_t>(b[i]);
        const uint64_t d = x - y;
        sign |= (x ^ y) & (x ^ d);
        out[i] = static_cast<int64_t>(d);
      }
      overflow = (sign >> 63) != 0;
      message = checked::kInt64SubOverflow;
      break;
    }
    case ArithmeticOp::Multiply: {
      bool any = false;
      for (int64_t i = 0; i < n; ++i) any |= __builtin_mul_overflow(a[i], b[i], &out[i]);
      overflow = any;
      message = checked::kInt64MulOverflow;
      break;
    }
  }
  if (overflow && (validity == nullptr || any_valid_row(l, r, overflows_at))) return fail(message);
  return arrow::MakeArray(
      arrow::ArrayData::Make(arrow::int64(), n, {validity, data}, arrow::kUnknownNullCount));
}

ColumnResult double_arithmetic(ArithmeticOp op, const arrow::DoubleArray& l,
                               const arrow::DoubleArray& r) {
  const int64_t n = l.length();
  RUVO_ASSIGN_OR_RETURN(auto validity, both_valid(l, r));
  RUVO_ASSIGN_OR_RETURN(auto data, allocate(n * 8));
  auto* out = reinterpret_cast<double*>(data->mutable_data());
  const double* a = l.raw_values();
  const double* b = r.raw_values();
  switch (op) {
    case ArithmeticOp::Add:
      for (int64_t i = 0; i < n; ++i) out[i] = a[i] + b[i];
      break;
    case ArithmeticOp::Subtract:
      for (int64_t i = 0; i < n; ++i) out[i] = a[i] - b[i];
      break;
    case ArithmeticOp::Multiply:
      for (int64_t i = 0; i < n; ++i) out[i] = a[i] * b[i];
      break;
  }
  return arrow::MakeArray(
      arrow::ArrayData::Make(arrow::float64(), n, {validity, data}, arrow::kUnknownNullCount));
}

// Packs pred(i) for every row into a Boolean column.
template <typename P>
ColumnResult boolean_column(const arrow::Array& l, const arrow::Array& r, P&& pred) {
  const int64_t n = l.length();
  RUVO_ASSIGN_OR_RETURN(auto validity, both_valid(l, r));
  RUVO_ASSIGN_OR_RETURN(auto data, allocate((n + 63) / 64 * 8));
  auto* words = reinterpret_cast<uint64_t*>(data->mutable_data());
  for (int64_t w = 0; w * 64 < n; ++w) {
    const int64_t base = w * 64;
    const int64_t end = std::min<int64_t>(64, n - base);
    uint64_t bits = 0;
    for (int64_t j = 0; j < end; ++j) bits |= uint64_t{pred(base + j)} << j;
    words[w] = bits;
  }
  return arrow::MakeArray(
      arrow::ArrayData::Make(arrow::boolean(), n, {validity, data}, arrow::kUnknownNullCount));
}

template <typename T, typename Less, typename Equal>
ColumnResult compare_values(CompareOp op, const arrow::Array& l, const arrow::Array& r, const T* a,
                            const T* b, Less less, Equal equal) {
  switch (op) {
    case CompareOp::Equal:
      return boolean_column(l, r, [&](int64_t i) { return equal(a[i], b[i]); });
    case CompareOp::NotEqual:
      return boolean_column(l, r, [&](int64_t i) { return !equal(a[i], b[i]); });
    case CompareOp::Less:
      return boolean_column(l, r, [&](int64_t i) { return less(a[i], b[i]); });
    case CompareOp::LessEqual:
      return boolean_column(l, r, [&](int64_t i) { return !less(b[i], a[i]); });
    case CompareOp::Greater:
      return boolean_column(l, r, [&](int64_t i) { return less(b[i], a[i]); });
    case CompareOp::GreaterEqual:
      return boolean_column(l, r, [&](int64_t i) { return !less(a[i], b[i]); });
  }
  return refuse("comparison", l, r);
}

bool same_shape(const arrow::Array& l, const arrow::Array& r, arrow::Type::type id) {
  return l.type_id() == id && r.type_id() == id && l.length() == r.length();
}

}  // namespace

__int128 sum_int64(const arrow::Int64Array& column) {
  __int128 total = 0;
  const int64_t* v = column.raw_values();
  for_valid_runs(column, [&](int64_t pos, int64_t len) { total += sum_run(v + pos, len); });
  return total;
}

double sum_double(const arrow::DoubleArray& column) {
  double total = 0;
  const double* v = column.raw_values();
  for_valid_runs(column, [&](int64_t pos, int64_t len) { total += sum_run(v + pos, len); });
  return total;
}

std::optional<Extremes<int64_t>> extremes_int64(const arrow::Int64Array& column) {
  int64_t lo = std::numeric_limits<int64_t>::max();
  int64_t hi = std::numeric_limits<int64_t>::min();
  bool any = false;
  const int64_t* v = column.raw_values();
  for_valid_runs(column, [&](int64_t pos, int64_t len) {
    any = true;
    for (int64_t i = pos; i < pos + len; ++i) {
      lo = std::min(lo, v[i]);
      hi = std::max(hi, v[i]);
    }
  });
  if (!any) return std::nullopt;
  return Extremes<int64_t>{lo, hi};
}

std::optional<Extremes<double>> extremes_double(const arrow::DoubleArray& column) {
  // The smallest and largest numbers, NaN left out; NaN joins afterwards as
  // the largest value (and as the smallest when nothing else is there).
  double lo = HUGE_VAL;
  double hi = -HUGE_VAL;
  bool any = false;
  bool any_number = false;
  bool nan = false;
  const double* v = column.raw_values();
  for_valid_runs(column, [&](int64_t pos, int64_t len) {
    any = true;
    for (int64_t i = pos; i < pos + len; ++i) {
      const double x = v[i];
      nan |= x != x;
      any_number |= x == x;
      lo = x < lo ? x : lo;
      hi = x > hi ? x : hi;
    }
  });
  if (!any) return std::nullopt;
  if (nan) {
    hi = std::numeric_limits<double>::quiet_NaN();
    if (!any_number) lo = hi;
  }
  return Extremes<double>{lo, hi};
}

ColumnResult arithmetic(ArithmeticOp op, const arrow::Array& left, const arrow::Array& right) {
  if (same_shape(left, right, arrow::Type::INT64)) {
    return int64_arithmetic(op, static_cast<const arrow::Int64Array&>(left),
                            static_cast<const arrow::Int64Array&>(right));
  }
  if (same_shape(left, right, arrow::Type::DOUBLE)) {
    return double_arithmetic(op, static_cast<const arrow::DoubleArray&>(left),
                             static_cast<const arrow::DoubleArray&>(right));
  }
  return refuse("arithmetic", left, right);
}

ColumnResult compare(CompareOp op, const arrow::Array& left, const arrow::Array& right) {
  if (same_shape(left, right, arrow::Type::INT64)) {
    return compare_values<int64_t>(
        op, left, right, static_cast<const arrow::Int64Array&>(left).raw_values(),
        static_cast<const arrow::Int64Array&>(right).raw_values(),
        [](int64_t a, int64_t b) { return a < b; }, [](int64_t a, int64_t b) { return a == b; });
  }
  if (same_shape(left, right, arrow::Type::DOUBLE)) {
    return compare_values<double>(
        op, left, right, static_cast<const arrow::DoubleArray&>(left).raw_values(),
        static_cast<const arrow::DoubleArray&>(right).raw_values(), float_less, float_equal);
  }
  return refuse("comparison", left, right);
}

}  // namespace ruvo::column_kernels
