#pragma once

// The rows TOP K keeps of n rows, by the binary heap of binary_heap.h: the
// routine the TOP K operator runs over its input, and a scan over the rows
// of stored groups in place.

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/task_system.h"
#include "processor/operator/order/binary_heap.h"
#include "processor/operator/order/sort_keys.h"

namespace ruvo::processor {

// The largest TOP K budget whose entering rows are checked against the
// kept ones for equality.
constexpr uint64_t kTopKPassBudget = 16;

// The most heaps a run of passed rows looks back on for a cycle.
constexpr size_t kTopKCycleLook = 64;

// A row past every row of the input: it orders after each of them.
constexpr uint64_t kPastEveryRow = UINT64_MAX;

// Rows of one piece of the TOP K input whose best key is known ahead.
constexpr uint64_t kTopKPieceRows = 1024;

// No piece's best key known: every row is looked at.
constexpr auto kNoPieceBest = [](uint64_t, uint64_t) { return false; };

// The rows TOP K keeps, in ascending order: every row 0..n-1 enters in turn
// a binary max-heap of `compare`'s order (the keys alone), which gives up
// its greatest entry when it holds more than `budget`.
//
// A row greater than every kept row would be pushed and popped again at
// once. That round trip leaves the heap exactly as it was unless kept
// entries are equal on every key, so a small full heap passes such rows
// over as long as no row equal to a kept one has entered it. Once one has,
// the round trips of a run of such rows are replayed before the next row
// enters, with a stand-in row past every row (the row itself never stays,
// and no comparison in the round trip tells it from another greater row).
// The same round trip from the same heap gives the same heap, so a run that
// meets a heap it went through before skips its whole cycles.
//
// `piece_after(piece, row)` tells that every row of the piece of
// kTopKPieceRows rows numbered `piece` orders after `row`: the rows of such
// a piece are passed over together. `run_after(row, end, top)`, when given,
// is the first row of row..end-1 (rows of one piece) that does not order
// after row `top` (`end` when every one does): the rows before it are passed
// over together too.
template <typename Compare, typename PieceAfter, typename RunAfter = std::nullptr_t>
std::vector<uint64_t> top_rows(uint64_t n, uint64_t budget, Compare compare, PieceAfter piece_after,
                               RunAfter run_after = nullptr) {
  // A budget of nothing keeps no row (and has no greatest kept one to
  // look at).
  if (budget == 0) return {};
  const auto order = [&compare](uint64_t a, uint64_t b) -> std::weak_ordering {
    if (a == kPastEveryRow || b == kPastEveryRow) {
      if (a == b) return std::weak_ordering::equivalent;
      return a == kPastEveryRow ? std::weak_ordering::greater : std::weak_ordering::less;
    }
    return compare(a, b);
  };
  BinaryMaxHeap<uint64_t, decltype(order)> heap(order, std::min(n, budget) + 1);
  const bool may_pass = budget <= kTopKPassBudget;
  bool equal_entries = false;
  auto equals_a_kept_row = [&heap, &compare](uint64_t row) {
    for (uint64_t kept : heap.items()) {
      if (compare(row, kept) == 0) return true;
    }
    return false;
  };
  uint64_t passed = 0;
  const auto replay = [&heap, &passed] {
    std::vector<std::vector<uint64_t>> seen;
    bool look = true;
    while (passed > 0) {
      if (look) seen.push_back(heap.items());
      heap.push(kPastEveryRow);
      heap.pop();
      --passed;
      if (!look) continue;
      auto again = std::ranges::find(seen, heap.items());
      if (again != seen.end()) passed %= static_cast<uint64_t>(seen.end() - again);
      look = again == seen.end() && seen.size() < kTopKCycleLook;
    }
  };
  for (uint64_t row = 0; row < n; ++row) {
    if (may_pass && heap.size() == budget) {
      if (row % kTopKPieceRows == 0 && piece_after(row / kTopKPieceRows, heap.top())) {
        const uint64_t end = std::min(n, row + kTopKPieceRows);
        if (equal_entries) passed += end - row;
        row = end - 1;
        continue;
      }
      if (compare(row, heap.top()) > 0) {
        uint64_t next = row + 1;
        if constexpr (!std::is_null_pointer_v<RunAfter>) {
          const uint64_t piece_end = (row / kTopKPieceRows + 1) * kTopKPieceRows;
          next = run_after(next, std::min(n, piece_end), heap.top());
        }
        if (equal_entries) passed += next - row;
        row = next - 1;
        continue;
      }
    }
    replay();
    if (may_pass && !equal_entries) equal_entries = equals_a_kept_row(row);
    heap.push(row);
    if (heap.size() > budget) heap.pop();
  }
  replay();
  return std::move(heap).sort_ascending();
}

// The least (kLeast) or greatest of `count` (at least one) Int64 keys. Four
// running extremes side by side: independent chains of comparisons the
// processor overlaps.
template <bool kLeast>
int64_t extreme_int64(const int64_t* keys, uint64_t count) {
  const auto keep = [](int64_t m, int64_t x) {
    if constexpr (kLeast) {
      return x < m ? x : m;
    } else {
      return m < x ? x : m;
    }
  };
  int64_t a = keys[0];
  int64_t b = a;
  int64_t c = a;
  int64_t d = a;
  uint64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    a = keep(a, keys[i]);
    b = keep(b, keys[i + 1]);
    c = keep(c, keys[i + 2]);
    d = keep(d, keys[i + 3]);
  }
  for (; i < count; ++i) a = keep(a, keys[i]);
  return keep(keep(a, b), keep(c, d));
}

// The least (kLeast) or greatest of the `count` Double keys that are
// numbers (+inf / -inf when there is none), and whether some key is NaN.
// Two keys a step in each of two running pairs.
template <bool kLeast>
std::pair<double, bool> extreme_double(const double* keys, uint64_t count) {
  using Pair = double __attribute__((vector_size(16)));
  using Mask = int64_t __attribute__((vector_size(16)));
  // NaN is neither less nor greater than a number: the extremes pass it over.
  const auto keep = [](auto m, auto x) {
    if constexpr (kLeast) {
      return x < m ? x : m;
    } else {
      return m < x ? x : m;
    }
  };
  const double start =
      kLeast ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
  Pair a = {start, start};
  Pair b = a;
  Mask nan_a = {0, 0};
  Mask nan_b = nan_a;
  uint64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    Pair x;
    Pair y;
    std::memcpy(&x, keys + i, sizeof x);
    std::memcpy(&y, keys + i + 2, sizeof y);
    a = keep(a, x);
    b = keep(b, y);
    nan_a |= x != x;
    nan_b |= y != y;
  }
  a = keep(a, b);
  nan_a |= nan_b;
  double m = keep(a[0], a[1]);
  bool nan = (nan_a[0] | nan_a[1]) != 0;
  for (; i < count; ++i) {
    m = keep(m, keys[i]);
    nan |= std::isnan(keys[i]);
  }
  return {m, nan};
}

// A key no one of `count` (at least one) keys orders before in
// number_key_top_rows' order: the best of them, except that a Double piece
// holding only NaN gives +inf ascending (every NaN orders after it).
template <typename Number>
Number best_key(const Number* keys, uint64_t count, bool ascending) {
  if constexpr (std::is_same_v<Number, double>) {
    if (ascending) return extreme_double<true>(keys, count).first;
    // Descending, NaN orders first.
    const auto [greatest, nan] = extreme_double<false>(keys, count);
    return nan ? std::numeric_limits<double>::quiet_NaN() : greatest;
  } else {
    return ascending ? extreme_int64<true>(keys, count) : extreme_int64<false>(keys, count);
  }
}

// The TOP K of one Int64 or Double key without nulls (a Double key ordered
// as KeyColumn orders it, NaN after every number), `keys(piece)` the keys of
// the rows of the piece of kTopKPieceRows rows numbered `piece` (fewer in
// the last) read in place. The best key of each piece is found first on the
// data-parallel pool, so that the heap passes over the pieces that hold no
// row before its greatest kept one without looking at their rows, and over
// the runs of rows after that one in a loop over the keys alone. The rows
// kept and their order are those of the heap alone.
// `piece_best(piece, compare)`, when given, gives instead a key no row of
// the piece orders before (its best key, or a bound known ahead).
template <typename Number, typename Keys, typename PieceBest = std::nullptr_t>
std::vector<uint64_t> number_key_top_rows(uint64_t n, uint64_t budget, bool ascending, Keys keys,
                                          PieceBest piece_best = nullptr) {
  const auto compare = [ascending](Number x, Number y) -> std::weak_ordering {
    if constexpr (std::is_same_v<Number, double>) {
      return ascending ? compare_doubles(x, y) : compare_doubles(y, x);
    } else {
      return ascending ? x <=> y : y <=> x;
    }
  };
  const auto value = [&keys](uint64_t row) {
    return keys(row / kTopKPieceRows)[row % kTopKPieceRows];
  };
  const auto rows = [&](uint64_t a, uint64_t b) { return compare(value(a), value(b)); };
  const uint64_t pieces = (n + kTopKPieceRows - 1) / kTopKPieceRows;
  if (budget > kTopKPassBudget || pieces < 2) return top_rows(n, budget, rows, kNoPieceBest);
  std::vector<Number> best(pieces);
  auto found = parallel_for(pieces, 64, [&](size_t begin, size_t end) {
    for (size_t p = begin; p < end; ++p) {
      if constexpr (!std::is_null_pointer_v<PieceBest>) {
        best[p] = piece_best(p, compare);
      } else {
        best[p] = best_key(keys(p), std::min(kTopKPieceRows, n - p * kTopKPieceRows), ascending);
      }
    }
  });
  if (!found) return top_rows(n, budget, rows, kNoPieceBest);
  const auto piece_after = [&](uint64_t piece, uint64_t row) {
    return compare(best[piece], value(row)) > 0;
  };
  const auto run_after = [&](uint64_t row, uint64_t end, uint64_t top) {
    const Number kept = value(top);
    const Number* at = keys(row / kTopKPieceRows) + row % kTopKPieceRows;
    const uint64_t count = end - row;
    uint64_t i = 0;
    while (i < count && compare(at[i], kept) > 0) ++i;
    return row + i;
  };
  return top_rows(n, budget, rows, piece_after, run_after);
}

// The kept rows past the first `offset`, at most `limit` of them.
inline std::span<const uint64_t> rows_shown(std::span<const uint64_t> kept, uint64_t limit,
                                            uint64_t offset) {
  const uint64_t start = std::min<uint64_t>(offset, kept.size());
  uint64_t end = 0;
  if (__builtin_add_overflow(start, limit, &end)) end = UINT64_MAX;
  end = std::min<uint64_t>(end, kept.size());
  return start >= end ? std::span<const uint64_t>{} : kept.subspan(start, end - start);
}

}  // namespace ruvo::processor
