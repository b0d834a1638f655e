#pragma once

// The groups of the grouped aggregate's fast paths (aggregate_grouped.cc):
// the hash maps that number keys, the pieces of Int64 rows that parallel
// passes take, and the numbering of the input rows by group.

#include <arrow/api.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/task_system.h"
#include "processor/execution_error.h"
#include "processor/operator/aggregate/aggregate_internal.h"

namespace ruvo::processor::aggregate_detail {

// The first slot to probe for a 64-bit key in a table of `slots` slots (a
// power of two): the top bits of the key times an odd constant, which every
// key bit reaches (the low bits of a Double's image are often all zero).
inline size_t home_slot(uint64_t key, size_t slots) {
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - std::countr_zero(slots)));
}

// Numbers filed under keys: open addressing over a power-of-two table of
// slots, grown at half load. `Hash` gives a key's 64-bit image; keys with
// equal images are told apart by ==.
template <typename Key, typename Hash>
class NumberMap {
 public:
  NumberMap() : slots_(1024) {}

  size_t size() const { return size_; }

  // The number filed under `key`; `next`, now filed, when the key is new.
  uint32_t find_or_add(const Key& key, uint32_t next) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    const uint64_t hash = Hash{}(key);
    Slot& slot = probe(key, hash);
    if (!slot.used) {
      slot = {key, hash, next, true};
      ++size_;
    }
    return slot.number;
  }

 private:
  struct Slot {
    Key key{};
    uint64_t hash = 0;
    uint32_t number = 0;
    bool used = false;
  };

  Slot& probe(const Key& key, uint64_t hash) {
    const size_t mask = slots_.size() - 1;
    size_t i = home_slot(hash, slots_.size());
    while (slots_[i].used && (slots_[i].hash != hash || !(slots_[i].key == key))) {
      i = (i + 1) & mask;
    }
    return slots_[i];
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.used) probe(s.key, s.hash) = s;
    }
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

struct BitsOf {
  uint64_t operator()(int64_t key) const { return static_cast<uint64_t>(key); }
};

// A 64-bit key (an Int64, or a Double's bits) to its group number.
using Int64GroupMap = NumberMap<int64_t, BitsOf>;
// A text to its group number. The views point into the input columns, which
// outlive the map.
using StringGroupMap = NumberMap<std::string_view, std::hash<std::string_view>>;

// The group numbers of a run of rows: read from an array, or 0 for every
// row when no array is kept (all rows in one group).
struct GroupIds {
  const uint32_t* ids = nullptr;
  uint32_t operator[](uint64_t r) const { return ids == nullptr ? 0 : ids[r]; }
};

// The groups of the input: every row's group number (rows numbered across
// the chunks in order; none kept when every row is in the one group), each
// group's number of rows, and the key columns with one row per group in
// number order.
struct RowGroups {
  std::vector<uint32_t> ids;
  std::vector<uint64_t> sizes;
  std::vector<OutputColumn> keys;

  // The group numbers of the rows from `first_row` on.
  GroupIds from(uint64_t first_row) const {
    return GroupIds{ids.empty() ? nullptr : ids.data() + first_row};
  }
  uint32_t id(uint64_t row) const { return ids.empty() ? 0 : ids[row]; }
};

Result<OutputColumn, ExecutionError> finished(arrow::ArrayBuilder& builder, PhysicalType type);

// Rows [begin, begin + rows) of one chunk's Int64 array, `first_row` the
// first one's number among all rows.
struct Int64Run {
  const arrow::Int64Array* values;
  int64_t begin;
  int64_t rows;
  uint64_t first_row;

  const int64_t* data() const { return values->raw_values() + begin; }
};

// The rows of an Int64 column handed to one worker: consecutive runs, one
// per chunk they come from (many small chunks share a piece).
using Int64Piece = std::vector<Int64Run>;

// The most rows of one piece.
constexpr int64_t kPieceRows = int64_t{1} << 16;

// The column cut into pieces, in row order.
std::vector<Int64Piece> int64_pieces(const Prepared& p, size_t column);

// Runs body(piece index) for every piece on the data-parallel pool; false
// when the pool fails.
template <typename Body>
bool for_each_piece(size_t pieces, Body body) {
  return parallel_for(pieces, 1,
                      [&](size_t begin, size_t end) {
                        for (size_t i = begin; i < end; ++i) body(i);
                      })
      .ok();
}

// Whether every chunk's `column` is free of nulls.
bool without_nulls(const Prepared& p, size_t column);

// Groups few enough that a piece keeps kFoldLanes states for each: rows
// then step the lanes in turn, so that runs of rows of one group do not wait
// on each other's step of the same state.
constexpr size_t kFoldLanes = 4;  // a power of two
constexpr size_t kLanedGroups = 1024;

// Per group, `step(state, value)` folded over every value of an Int64
// column without nulls, piece by piece in parallel (one state per group and
// piece, starting at `init`), the pieces' states then joined in row order
// by `join(state, piece_state)`. None when the pieces' states would not pay
// (one piece, or more states than rows). The step and join are exact and
// their order does not matter (integer totals, extremes).
template <typename T, typename Step, typename Join>
std::optional<std::vector<T>> fold_pieces(const Prepared& p, size_t column, const RowGroups& groups,
                                          T init, Step step, Join join) {
  const std::vector<Int64Piece> pieces = int64_pieces(p, column);
  const size_t n = groups.sizes.size();
  if (pieces.size() < 2 || n * pieces.size() > p.total_rows) return std::nullopt;
  std::vector<std::vector<T>> states(pieces.size());
  const bool done = for_each_piece(pieces.size(), [&](size_t i) {
    std::vector<T>& state = states[i];
    if (n > kLanedGroups) {
      state.assign(n, init);
      for (const Int64Run& run : pieces[i]) {
        const int64_t* v = run.data();
        const GroupIds ids = groups.from(run.first_row);
        for (int64_t r = 0; r < run.rows; ++r) step(state[ids[r]], v[r]);
      }
      return;
    }
    std::vector<T> lanes(n * kFoldLanes, init);
    T* lane = lanes.data();
    for (const Int64Run& run : pieces[i]) {
      const int64_t* v = run.data();
      const GroupIds ids = groups.from(run.first_row);
      const auto rows = static_cast<size_t>(run.rows);
      size_t r = 0;
      for (; r + kFoldLanes <= rows; r += kFoldLanes) {
        for (size_t k = 0; k < kFoldLanes; ++k) step(lane[ids[r + k] * kFoldLanes + k], v[r + k]);
      }
      for (; r < rows; ++r) step(lane[ids[r] * kFoldLanes], v[r]);
    }
    state.assign(n, init);
    for (size_t g = 0; g < n; ++g) {
      for (size_t k = 0; k < kFoldLanes; ++k) join(state[g], lane[g * kFoldLanes + k]);
    }
  });
  if (!done) return std::nullopt;
  std::vector<T> out = std::move(states.front());
  for (size_t i = 1; i < states.size(); ++i) {
    for (size_t g = 0; g < n; ++g) join(out[g], states[i][g]);
  }
  return out;
}

// The smallest and largest non-null value of an Int64 column; none when
// every value is null.
std::optional<std::pair<int64_t, int64_t>> int64_range(const Prepared& p, size_t column);

// The number of values from the smallest to the largest, less one.
uint64_t span_of(const std::pair<int64_t, int64_t>& range);

// Int64 numbers spanning fewer than this many values, or fewer than there
// are rows, are looked up in a table indexed by their distance from the
// smallest one rather than in a hash map.
constexpr uint64_t kDirectKeySpan = uint64_t{1} << 16;

// A single Int64, Double or text key is hashed as its own type: NaN keys
// open a group each, -0.0 and +0.0 differ by their bits.
Result<RowGroups, ExecutionError> number_groups(const Prepared& p);

}  // namespace ruvo::processor::aggregate_detail
