#pragma once

// The rows TOP K keeps of n rows, by the binary heap of binary_heap.h: the
// routine the TOP K operator runs over its input, and a scan over the rows
// of stored groups in place.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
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
// a piece are passed over together.
template <typename Compare, typename PieceAfter>
std::vector<uint64_t> top_rows(uint64_t n, uint64_t budget, Compare compare,
                               PieceAfter piece_after) {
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
        if (equal_entries) ++passed;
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

// The TOP K of one key read in place, `value(row)` its value and
// `compare(a, b)` their order: the best value of each piece of rows is
// found first on the data-parallel pool, so that the heap passes over the
// pieces that hold no row before its greatest kept one without looking at
// their rows. The rows kept and their order are those of the heap alone.
// `piece_best(piece, compare)`, when given, gives instead a key no row of
// the piece orders before (its best key, or a bound known ahead).
template <typename Value, typename Compare, typename PieceBest = std::nullptr_t>
std::vector<uint64_t> one_key_top_rows(uint64_t n, uint64_t budget, Value value, Compare compare,
                                       PieceBest piece_best = nullptr) {
  const auto rows = [&](uint64_t a, uint64_t b) { return compare(value(a), value(b)); };
  const uint64_t pieces = (n + kTopKPieceRows - 1) / kTopKPieceRows;
  if (budget > kTopKPassBudget || pieces < 2) return top_rows(n, budget, rows, kNoPieceBest);
  using V = decltype(value(0));
  std::vector<V> best(pieces);
  auto found = parallel_for(pieces, 64, [&](size_t begin, size_t end) {
    for (size_t p = begin; p < end; ++p) {
      if constexpr (!std::is_null_pointer_v<PieceBest>) {
        best[p] = piece_best(p, compare);
        continue;
      }
      const uint64_t last = std::min(n, (p + 1) * kTopKPieceRows);
      V b = value(p * kTopKPieceRows);
      for (uint64_t row = p * kTopKPieceRows + 1; row < last; ++row) {
        const V v = value(row);
        if (compare(v, b) < 0) b = v;
      }
      best[p] = b;
    }
  });
  if (!found) return top_rows(n, budget, rows, kNoPieceBest);
  return top_rows(n, budget, rows, [&](uint64_t piece, uint64_t row) {
    return compare(best[piece], value(row)) > 0;
  });
}

// The TOP K of one Int64 or Double key without nulls, `value(row)` the key
// of row 0..n-1 read in place (a Double key ordered as KeyColumn orders
// it, NaN after every number).
template <typename Number, typename Read, typename PieceBest = std::nullptr_t>
std::vector<uint64_t> number_key_top_rows(uint64_t n, uint64_t budget, bool ascending, Read value,
                                          PieceBest piece_best = nullptr) {
  if constexpr (std::is_same_v<Number, double>) {
    return one_key_top_rows(
        n, budget, value,
        [ascending](double x, double y) {
          return ascending ? KeyColumn::compare_doubles(x, y) : KeyColumn::compare_doubles(y, x);
        },
        piece_best);
  } else {
    return one_key_top_rows(
        n, budget, value,
        [ascending](int64_t x, int64_t y) {
          return std::weak_ordering(ascending ? x <=> y : y <=> x);
        },
        piece_best);
  }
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
