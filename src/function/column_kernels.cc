#include "function/column_kernels.h"

#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bitmap_ops.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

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

// The hot loops below are compiled twice, for the baseline and for AVX2, and
// the loader picks the variant the processor runs.
#define RUVO_KERNEL __attribute__((target_clones("avx2", "default")))

// Exact sum of a run: the values read as unsigned split into 32-bit halves,
// minus 2^64 for every negative value. Blocks are cut so that no partial sum
// can wrap.
RUVO_KERNEL __int128 sum_run(const int64_t* v, int64_t n) {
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

// Strictly left to right: a floating sum's bits depend on the order of its
// additions, and the row-by-row accumulator adds in row order.
RUVO_KERNEL double sum_run(const double* v, int64_t n, double total) {
  for (int64_t i = 0; i < n; ++i) total += v[i];
  return total;
}

RUVO_KERNEL void extremes_run(const int64_t* v, int64_t n, int64_t& lo, int64_t& hi) {
  int64_t l = lo, h = hi;
  for (int64_t i = 0; i < n; ++i) {
    l = v[i] < l ? v[i] : l;
    h = v[i] > h ? v[i] : h;
  }
  lo = l;
  hi = h;
}

// Numbers only; `nan` and `number` tell whether a NaN or a number was seen.
RUVO_KERNEL void extremes_run(const double* v, int64_t n, double& lo, double& hi, bool& nan,
                              bool& number) {
  double l = lo, h = hi;
  uint64_t nans = 0, numbers = 0;
  for (int64_t i = 0; i < n; ++i) {
    const double x = v[i];
    nans += x != x;
    numbers += x == x;
    l = x < l ? x : l;
    h = x > h ? x : h;
  }
  lo = l;
  hi = h;
  nan |= nans != 0;
  number |= numbers != 0;
}

}  // namespace

__int128 sum_int64(const arrow::Int64Array& column) {
  __int128 total = 0;
  const int64_t* v = column.raw_values();
  for_valid_runs(column, [&](int64_t pos, int64_t len) { total += sum_run(v + pos, len); });
  return total;
}

double sum_double(const arrow::DoubleArray& column, double start) {
  double total = start;
  const double* v = column.raw_values();
  for_valid_runs(column, [&](int64_t pos, int64_t len) { total = sum_run(v + pos, len, total); });
  return total;
}

std::optional<Extremes<int64_t>> extremes_int64(const arrow::Int64Array& column) {
  int64_t lo = std::numeric_limits<int64_t>::max();
  int64_t hi = std::numeric_limits<int64_t>::min();
  bool any = false;
  const int64_t* v = column.raw_values();
  for_valid_runs(column, [&](int64_t pos, int64_t len) {
    any = true;
    extremes_run(v + pos, len, lo, hi);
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
    extremes_run(v + pos, len, lo, hi, nan, any_number);
  });
  if (!any) return std::nullopt;
  if (nan) {
    hi = std::numeric_limits<double>::quiet_NaN();
    if (!any_number) lo = hi;
  }
  return Extremes<double>{lo, hi};
}

namespace {

// The element offsets and length of list row r, for either list layout.
std::pair<int64_t, int64_t> list_span(const arrow::Array& lists, int64_t r) {
  if (lists.type_id() == arrow::Type::FIXED_SIZE_LIST) {
    const auto& fixed = static_cast<const arrow::FixedSizeListArray&>(lists);
    return {fixed.value_offset(r), fixed.value_length(r)};
  }
  if (lists.type_id() == arrow::Type::LARGE_LIST) {
    const auto& large = static_cast<const arrow::LargeListArray&>(lists);
    return {large.value_offset(r), large.value_length(r)};
  }
  const auto& list = static_cast<const arrow::ListArray&>(lists);
  return {list.value_offset(r), list.value_length(r)};
}

std::shared_ptr<arrow::Array> list_values(const arrow::Array& lists) {
  switch (lists.type_id()) {
    case arrow::Type::LIST:
      return static_cast<const arrow::ListArray&>(lists).values();
    case arrow::Type::LARGE_LIST:
      return static_cast<const arrow::LargeListArray&>(lists).values();
    case arrow::Type::FIXED_SIZE_LIST:
      return static_cast<const arrow::FixedSizeListArray&>(lists).values();
    default:
      return nullptr;
  }
}

// Calls f(element pointer of a's row, of b's row, length) for each row where
// neither list is null, with `null_row(r)` for the others; false when a row
// holds a null element or the lengths differ.
template <typename TA, typename TB, typename F, typename N>
bool for_vector_rows(const VectorSide& a, const arrow::Array* a_values, const VectorSide& b,
                     const arrow::Array* b_values, int64_t rows, F&& f, N&& null_row) {
  auto elements = [](const VectorSide& side, const arrow::Array* values, int64_t r,
                     auto tag) -> std::optional<std::pair<const decltype(tag)*, int64_t>> {
    using T = decltype(tag);
    if (side.lists == nullptr) {
      if constexpr (std::is_same_v<T, double>) {
        return std::pair{side.constant.data(), static_cast<int64_t>(side.constant.size())};
      }
      return std::nullopt;
    }
    const auto [start, length] = list_span(*side.lists, r);
    if (values->null_count() != 0 &&
        arrow::internal::CountSetBits(values->null_bitmap_data(), values->offset() + start,
                                      length) != length) {
      return std::nullopt;
    }
    const auto& typed = static_cast<const arrow::NumericArray<
        std::conditional_t<std::is_same_v<T, double>, arrow::DoubleType, arrow::FloatType>>&>(
        *values);
    return std::pair{typed.raw_values() + start, length};
  };
  for (int64_t r = 0; r < rows; ++r) {
    if ((a.lists != nullptr && a.lists->IsNull(r)) || (b.lists != nullptr && b.lists->IsNull(r))) {
      null_row(r);
      continue;
    }
    const auto x = elements(a, a_values, r, TA{});
    const auto y = elements(b, b_values, r, TB{});
    if (!x || !y || x->second != y->second) return false;
    f(r, x->first, y->first, static_cast<size_t>(x->second));
  }
  return true;
}

// The element type of a side: Float64 for the constant; absent for a list
// column of anything but Float64 or Float32 elements.
std::optional<arrow::Type::type> element_type(const VectorSide& side,
                                              std::shared_ptr<arrow::Array>& values) {
  if (side.lists == nullptr) return arrow::Type::DOUBLE;
  values = list_values(*side.lists);
  if (!values) return std::nullopt;
  const arrow::Type::type id = values->type_id();
  if (id != arrow::Type::DOUBLE && id != arrow::Type::FLOAT) return std::nullopt;
  return id;
}

template <typename TA, typename TB>
std::optional<std::shared_ptr<arrow::Array>> measured_rows(
    VectorMeasure measure, const VectorSide& a, const arrow::Array* a_values, const VectorSide& b,
    const arrow::Array* b_values, int64_t rows) {
  arrow::DoubleBuilder out;
  if (!out.Resize(rows).ok()) std::abort();  // out of memory is fatal
  bool has_null = false;
  std::vector<uint8_t> valid(static_cast<size_t>(rows), 1);
  std::vector<double> results(static_cast<size_t>(rows), 0.0);
  // Rows are measured four at a time while their lengths agree.
  constexpr size_t kBatch = 4;
  const TA* xs[kBatch];
  const TB* ys[kBatch];
  int64_t at[kBatch];
  size_t pending = 0;
  size_t length = 0;
  const auto flush = [&] {
    with_measure(measure, [&](auto m) {
      double out[kBatch];
      if (pending == kBatch) {
        vector_measure_rows<m.value, kBatch>(xs, ys, length, out);
      } else {
        for (size_t k = 0; k < pending; ++k) {
          vector_measure_rows<m.value, 1>(xs + k, ys + k, length, out + k);
        }
      }
      for (size_t k = 0; k < pending; ++k) results[static_cast<size_t>(at[k])] = out[k];
    });
    pending = 0;
  };
  const bool whole = for_vector_rows<TA, TB>(
      a, a_values, b, b_values, rows,
      [&](int64_t r, const TA* x, const TB* y, size_t n) {
        if (pending > 0 && n != length) flush();
        length = n;
        xs[pending] = x;
        ys[pending] = y;
        at[pending++] = r;
        if (pending == kBatch) flush();
      },
      [&](int64_t r) {
        valid[static_cast<size_t>(r)] = 0;
        has_null = true;
      });
  if (!whole) return std::nullopt;
  flush();
  if (!out.AppendValues(results.data(), rows, has_null ? valid.data() : nullptr).ok()) {
    std::abort();
  }
  std::shared_ptr<arrow::Array> column;
  if (!out.Finish(&column).ok()) std::abort();
  return column;
}

}  // namespace

std::optional<std::shared_ptr<arrow::Array>> vector_measures(VectorMeasure measure,
                                                             const VectorSide& a,
                                                             const VectorSide& b, int64_t rows) {
  std::shared_ptr<arrow::Array> a_values;
  std::shared_ptr<arrow::Array> b_values;
  const auto ta = element_type(a, a_values);
  const auto tb = element_type(b, b_values);
  if (!ta || !tb) return std::nullopt;
  const bool a_double = *ta == arrow::Type::DOUBLE;
  const bool b_double = *tb == arrow::Type::DOUBLE;
  if (a_double && b_double) {
    return measured_rows<double, double>(measure, a, a_values.get(), b, b_values.get(), rows);
  }
  if (a_double) {
    return measured_rows<double, float>(measure, a, a_values.get(), b, b_values.get(), rows);
  }
  if (b_double) {
    return measured_rows<float, double>(measure, a, a_values.get(), b, b_values.get(), rows);
  }
  return measured_rows<float, float>(measure, a, a_values.get(), b, b_values.get(), rows);
}

}  // namespace ruvo::column_kernels
