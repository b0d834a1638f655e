// The GroupedFast and DistinctFast paths of Aggregate: over the rows
// numbered by group (aggregate_groups.h), each call's column folded per
// group.

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "common/task_system.h"
#include "processor/execution_error.h"
#include "processor/expression/typed_array.h"
#include "processor/operator/aggregate/aggregate_groups.h"
#include "processor/operator/aggregate/aggregate_internal.h"
#include "processor/operator/scan/column_read.h"

namespace ruvo::processor::aggregate_detail {
namespace {

// Runs `body(values, first_row)` over every chunk's `column` as an Int64
// array, `first_row` the number of the chunk's first row.
template <typename Body>
void for_int64_chunks(const Prepared& p, size_t column, Body body) {
  uint64_t first_row = 0;
  for (const DataChunk& chunk : p.chunks) {
    const auto& values = static_cast<const arrow::Int64Array&>(*chunk.column(column));
    body(values, first_row);
    first_row += static_cast<uint64_t>(values.length());
  }
}

// Folds `step(group, value)` over the non-null values of an Int64 column,
// only over the rows `only` marks when given.
template <typename Step>
void fold_int64(const Prepared& p, size_t column, const RowGroups& groups,
                const std::vector<uint8_t>* only, Step step) {
  for_int64_chunks(p, column, [&](const arrow::Int64Array& values, uint64_t first_row) {
    const int64_t* v = values.raw_values();
    const GroupIds ids = groups.from(first_row);
    const uint8_t* marked = only ? only->data() + first_row : nullptr;
    const int64_t rows = values.length();
    if (values.null_count() == 0) {
      if (marked == nullptr) {
        for (int64_t r = 0; r < rows; ++r) step(ids[r], v[r]);
        return;
      }
      for (int64_t r = 0; r < rows; ++r) {
        if (marked[r] != 0) step(ids[r], v[r]);
      }
      return;
    }
    for (int64_t r = 0; r < rows; ++r) {
      if (values.IsValid(r) && (marked == nullptr || marked[r] != 0)) step(ids[r], v[r]);
    }
  });
}

// Per group, a call's result over an Int64 column from the group's number
// of values and their exact total (SUM, AVG) or extreme (MIN, MAX).
Result<OutputColumn, ExecutionError> int64_call_output(AggregateKind kind,
                                                       const std::vector<int64_t>& count,
                                                       const std::vector<__int128>& total,
                                                       const std::vector<int64_t>& extreme) {
  using K = AggregateKind;
  const size_t n = count.size();
  if (kind != K::Sum && kind != K::Avg && kind != K::Min && kind != K::Max) {
    return int64_output(count);
  }
  if (kind == K::Avg) {
    arrow::DoubleBuilder out;
    if (!out.Reserve(static_cast<int64_t>(n)).ok()) return fail("Cannot build a result column");
    for (size_t g = 0; g < n; ++g) {
      if (count[g] == 0) {
        out.UnsafeAppendNull();
      } else {
        out.UnsafeAppend(static_cast<double>(total[g]) / static_cast<double>(count[g]));
      }
    }
    return finished(out, PhysicalType::Double);
  }
  arrow::Int64Builder out;
  if (!out.Reserve(static_cast<int64_t>(n)).ok()) return fail("Cannot build a result column");
  for (size_t g = 0; g < n; ++g) {
    if (count[g] == 0) {
      out.UnsafeAppendNull();
    } else if (kind == K::Sum) {
      if (total[g] < std::numeric_limits<int64_t>::min() ||
          total[g] > std::numeric_limits<int64_t>::max()) {
        NumericTotal t;
        t.add_integer(total[g]);
        return fail(t.value().error());
      }
      out.UnsafeAppend(static_cast<int64_t>(total[g]));
    } else {
      out.UnsafeAppend(extreme[g]);
    }
  }
  return finished(out, PhysicalType::Int64);
}

// MIN's and MAX's state before any value.
int64_t extreme_start(AggregateKind kind) {
  return kind == AggregateKind::Min ? std::numeric_limits<int64_t>::max()
                                    : std::numeric_limits<int64_t>::min();
}

// Keeps in `e` the smaller (MIN) or larger (MAX) of `e` and `v`.
void keep_extreme(AggregateKind kind, int64_t& e, int64_t v) {
  e = kind == AggregateKind::Min ? std::min(e, v) : std::max(e, v);
}

// Per group, the count, exact total or extreme of an Int64 column's
// non-null values (of the rows `only` marks, when given), finalised as the
// accumulators would and built straight into an Arrow column.
Result<OutputColumn, ExecutionError> int64_column_results(const Prepared& p, size_t column,
                                                          AggregateKind kind,
                                                          const RowGroups& groups,
                                                          const std::vector<uint8_t>* only) {
  using K = AggregateKind;
  const size_t n = groups.sizes.size();
  std::vector<int64_t> count(n, 0);
  std::vector<__int128> total;
  std::vector<int64_t> extreme;
  // Without nulls and without marked rows each group's values are its rows:
  // the group sizes are the counts.
  const bool every_row =
      only == nullptr && std::all_of(p.chunks.begin(), p.chunks.end(), [&](const DataChunk& c) {
        return c.column(column)->null_count() == 0;
      });
  if (every_row) count.assign(groups.sizes.begin(), groups.sizes.end());
  const auto fold_counted = [&](auto step) {
    if (every_row) {
      fold_int64(p, column, groups, nullptr, step);
    } else {
      fold_int64(p, column, groups, only, [&](uint32_t g, int64_t v) {
        ++count[g];
        step(g, v);
      });
    }
  };
  switch (kind) {
    case K::Sum:
    case K::Avg: {
      const auto add = [](__int128& t, int64_t v) { t += v; };
      // A piece's total joins whole: it may lie beyond the Int64 range.
      const auto join = [](__int128& t, __int128 piece) { t += piece; };
      if (auto folded =
              every_row ? fold_pieces<__int128>(p, column, groups, 0, add, join) : std::nullopt) {
        total = std::move(*folded);
        break;
      }
      total.assign(n, 0);
      fold_counted([&](uint32_t g, int64_t v) { total[g] += v; });
      break;
    }
    case K::Min:
    case K::Max: {
      const int64_t init = extreme_start(kind);
      const auto keep = [kind](int64_t& e, int64_t v) { keep_extreme(kind, e, v); };
      if (auto folded = every_row ? fold_pieces<int64_t>(p, column, groups, init, keep, keep)
                                  : std::nullopt) {
        extreme = std::move(*folded);
        break;
      }
      extreme.assign(n, init);
      fold_counted([&](uint32_t g, int64_t v) { keep(extreme[g], v); });
      break;
    }
    default:
      fold_counted([](uint32_t, int64_t) {});
      break;
  }
  return int64_call_output(kind, count, total, extreme);
}

// A group and a value met in it.
struct GroupValue {
  uint32_t group = 0;
  int64_t value = 0;
  bool operator==(const GroupValue&) const = default;
};

struct GroupValueBits {
  uint64_t operator()(const GroupValue& k) const {
    return static_cast<uint64_t>(k.value) ^
           (static_cast<uint64_t>(k.group) * 0xC2B2AE3D27D4EB4FULL);
  }
};

// The rows of an Int64 column whose value their group meets for the first
// time (null values never count): 1 marks such a row.
std::vector<uint8_t> first_of_each_value(const Prepared& p, size_t column,
                                         const RowGroups& groups) {
  std::vector<uint8_t> out(p.total_rows, 0);
  // Values spanning few numbers per group are marked in a table with a
  // flag per group and number: a bit each, so that the table takes at most
  // 8 bytes a row (as much as the rows' values), or the bits of the direct
  // key span; a hash set of (group, value) pairs takes several times that.
  const std::optional<std::pair<int64_t, int64_t>> range = int64_range(p, column);
  if (!range) return out;
  const uint64_t width = span_of(*range) + 1;
  const uint64_t limit = std::max(kDirectKeySpan, p.total_rows);
  const uint64_t bit_limit = limit * 64;
  if (width != 0 && width <= bit_limit && groups.sizes.size() <= bit_limit / width) {
    const auto lo = static_cast<uint64_t>(range->first);
    const uint64_t flags = width * groups.sizes.size();
    const std::vector<Int64Piece> pieces = int64_pieces(p, column);
    // Without nulls, pieces of rows mark the first rows of their own values
    // in parallel (a byte table per piece); the marks of a piece whose value
    // an earlier piece met are then taken back, pieces in row order.
    if (pieces.size() >= 2 && flags <= limit && flags * pieces.size() <= p.total_rows &&
        without_nulls(p, column)) {
      // Per piece, the rows it marked with their values.
      std::vector<std::vector<std::pair<uint64_t, int64_t>>> firsts(pieces.size());
      const bool done = for_each_piece(pieces.size(), [&](size_t i) {
        std::vector<uint8_t> met(flags, 0);
        // Pointers held in locals: a write through a byte pointer could
        // otherwise change any of them, and each would be read again per row.
        uint8_t* seen = met.data();
        std::vector<std::pair<uint64_t, int64_t>>& rows = firsts[i];
        for (const Int64Run& run : pieces[i]) {
          uint8_t* first = out.data() + run.first_row;
          const int64_t* v = run.data();
          const GroupIds ids = groups.from(run.first_row);
          for (int64_t r = 0; r < run.rows; ++r) {
            const uint64_t flag = ids[r] * width + (static_cast<uint64_t>(v[r]) - lo);
            if (seen[flag] != 0) continue;
            seen[flag] = 1;
            first[r] = 1;
            rows.emplace_back(run.first_row + static_cast<uint64_t>(r), v[r]);
          }
        }
      });
      if (done) {
        std::vector<uint8_t> met(flags, 0);
        for (size_t i = 0; i < pieces.size(); ++i) {
          for (const auto& [row, value] : firsts[i]) {
            uint8_t& flag = met[groups.id(row) * width + (static_cast<uint64_t>(value) - lo)];
            out[row] = flag == 0;
            flag = 1;
          }
        }
        return out;
      }
      std::fill(out.begin(), out.end(), 0);
    }
    std::vector<uint64_t> met((flags + 63) / 64, 0);
    for_int64_chunks(p, column, [&](const arrow::Int64Array& values, uint64_t first_row) {
      for (int64_t r = 0; r < values.length(); ++r) {
        const uint64_t row = first_row + static_cast<uint64_t>(r);
        if (!values.IsValid(r)) continue;
        const uint64_t flag =
            groups.id(row) * width + (static_cast<uint64_t>(values.Value(r)) - lo);
        uint64_t& word = met[flag / 64];
        const uint64_t bit = uint64_t{1} << (flag % 64);
        out[row] = (word & bit) == 0;
        word |= bit;
      }
    });
    return out;
  }
  NumberMap<GroupValue, GroupValueBits> seen;
  for_int64_chunks(p, column, [&](const arrow::Int64Array& values, uint64_t first_row) {
    for (int64_t r = 0; r < values.length(); ++r) {
      const uint64_t row = first_row + static_cast<uint64_t>(r);
      if (!values.IsValid(r)) continue;
      const auto next = static_cast<uint32_t>(seen.size());
      if (seen.find_or_add({groups.id(row), values.Value(r)}, next) == next) out[row] = 1;
    }
  });
  return out;
}

// Calls mark(table, value - lo) for every non-null value of the piece, a
// value beyond lo + span marked at span + 1 (no branch per row). The table
// is handed in rather than held by `mark`, so that it stays in a register
// while a store of a byte might change anything in memory.
template <typename Cell, typename Mark>
void mark_values(const Int64Piece& piece, uint64_t lo, uint64_t span, Cell* table, Mark mark) {
  const uint64_t beyond = span + 1;
  for (const Int64Run& run : piece) {
    const int64_t* v = run.data();
    const int64_t rows = run.rows;
    if (run.values->null_count() == 0) {
      for (int64_t r = 0; r < rows; ++r) {
        mark(table, std::min(static_cast<uint64_t>(v[r]) - lo, beyond));
      }
      continue;
    }
    for (int64_t r = 0; r < rows; ++r) {
      if (run.values->IsValid(run.begin + r)) {
        mark(table, std::min(static_cast<uint64_t>(v[r]) - lo, beyond));
      }
    }
  }
}

// Without keys, a DISTINCT call's result over an Int64 column whose values
// span few numbers, from the set of its non-null values alone: parts of the
// rows, one per worker, flag each value they meet, the parts' flags are
// joined, and the count, exact total or extreme is read off the flags. A
// span of fewer than kDirectKeySpan values is flagged a byte per value (a
// store per row, where a bit would need its word read first), a wider one a
// bit per value. The values' bounds come from the input's producer when they
// are narrow, else from a pass over the column. None when the values span
// too many numbers for the bits to take less room than the values
// themselves, when some value lies beyond the producer's bounds, or when the
// pool fails.
std::optional<Result<OutputColumn, ExecutionError>> distinct_by_bits(const Prepared& p,
                                                                     size_t column,
                                                                     AggregateKind kind) {
  const std::vector<Int64Piece> pieces = int64_pieces(p, column);
  if (pieces.empty()) return std::nullopt;
  const size_t parts = std::clamp<size_t>(data_parallel_concurrency(), 1, pieces.size());
  const uint64_t bit_limit = std::max(kDirectKeySpan, p.total_rows) * 64 / parts;
  std::optional<std::pair<int64_t, int64_t>> range = p.bounds[column];
  if (!range || span_of(*range) >= bit_limit) range = int64_range(p, column);
  if (!range || span_of(*range) >= bit_limit) return std::nullopt;
  const auto lo = static_cast<uint64_t>(range->first);
  const uint64_t span = span_of(*range);
  const bool bytes = span < kDirectKeySpan;
  // Room for the flag of a value beyond the bounds, at span + 1.
  const size_t words = static_cast<size_t>((span + 1) / 64 + 1);
  std::vector<std::vector<uint64_t>> bits(parts);
  std::vector<std::vector<uint8_t>> flags(parts);
  const auto mark = [&](size_t part) {
    const size_t first = pieces.size() * part / parts;
    const size_t last = pieces.size() * (part + 1) / parts;
    if (bytes) {
      flags[part].assign(span + 2, 0);
      for (size_t i = first; i < last; ++i) {
        mark_values(pieces[i], lo, span, flags[part].data(),
                    [](uint8_t* flag, uint64_t s) { flag[s] = 1; });
      }
      return;
    }
    bits[part].assign(words, 0);
    for (size_t i = first; i < last; ++i) {
      mark_values(pieces[i], lo, span, bits[part].data(),
                  [](uint64_t* set, uint64_t s) { set[s / 64] |= uint64_t{1} << (s % 64); });
    }
  };
  const uint64_t beyond = span + 1;
  const auto outside = [&](size_t part) {
    return bytes ? flags[part][beyond] != 0 : (bits[part][beyond / 64] >> (beyond % 64) & 1) != 0;
  };
  if (!for_each_piece(parts, mark)) return std::nullopt;
  for (size_t part = 0; part < parts; ++part) {
    if (outside(part)) return std::nullopt;
  }
  std::vector<uint64_t>& all = bits.front();
  if (bytes) {
    all.assign(words, 0);
    for (const std::vector<uint8_t>& part : flags) {
      for (uint64_t s = 0; s <= span; ++s) all[s / 64] |= uint64_t{part[s]} << (s % 64);
    }
  }
  for (size_t part = 1; !bytes && part < parts; ++part) {
    for (size_t w = 0; w < words; ++w) all[w] |= bits[part][w];
  }
  // The value of bit `b` of word `w`.
  const auto value = [lo](size_t w, int b) {
    return static_cast<int64_t>(lo + w * 64 + static_cast<uint64_t>(b));
  };
  std::vector<int64_t> count{0};
  std::vector<__int128> total{0};
  std::vector<int64_t> extreme{extreme_start(kind)};
  const bool totals = kind == AggregateKind::Sum || kind == AggregateKind::Avg;
  for (size_t w = 0; w < words; ++w) {
    if (all[w] == 0) continue;
    count[0] += std::popcount(all[w]);
    for (uint64_t word = all[w]; totals && word != 0; word &= word - 1) {
      total[0] += value(w, std::countr_zero(word));
    }
    keep_extreme(kind, extreme[0], value(w, std::countr_zero(all[w])));
    keep_extreme(kind, extreme[0], value(w, 63 - std::countl_zero(all[w])));
  }
  return int64_call_output(kind, count, total, extreme);
}

// Partitions of the values on the hashed road of DISTINCT without keys: a
// power of two, enough for the workers to share them out evenly.
constexpr size_t kValuePartitions = 64;

// Without keys, a DISTINCT call's result over an Int64 column of any span:
// parts of the rows, one per worker, deal their non-null values out to
// partitions by a hash of each value; then each partition, on a worker of
// its own, keeps the values it meets for the first time in a hash set and
// counts, totals and bounds them; the partitions' figures are then joined
// (exactly, so that their order does not matter). None when the pool fails.
std::optional<Result<OutputColumn, ExecutionError>> distinct_by_partitions(const Prepared& p,
                                                                           size_t column,
                                                                           AggregateKind kind) {
  const std::vector<Int64Piece> pieces = int64_pieces(p, column);
  if (pieces.empty()) return std::nullopt;
  const size_t parts = std::clamp<size_t>(data_parallel_concurrency(), 1, pieces.size());
  // Another multiplier than the hash sets': the values of one partition
  // share the top bits of this image, not of the sets' own.
  const auto partition = [](int64_t v) {
    return static_cast<size_t>((static_cast<uint64_t>(v) * 0xC2B2AE3D27D4EB4FULL) >>
                               (64 - std::countr_zero(kValuePartitions)));
  };
  std::vector<std::vector<std::vector<int64_t>>> dealt(
      parts, std::vector<std::vector<int64_t>>(kValuePartitions));
  const auto deal = [&](size_t part) {
    std::vector<std::vector<int64_t>>& mine = dealt[part];
    for (size_t i = pieces.size() * part / parts; i < pieces.size() * (part + 1) / parts; ++i) {
      for (const Int64Run& run : pieces[i]) {
        const int64_t* v = run.data();
        const bool all_valid = run.values->null_count() == 0;
        for (int64_t r = 0; r < run.rows; ++r) {
          if (all_valid || run.values->IsValid(run.begin + r))
            mine[partition(v[r])].push_back(v[r]);
        }
      }
    }
  };
  if (!for_each_piece(parts, deal)) return std::nullopt;
  struct Figures {
    int64_t count = 0;
    __int128 total = 0;
    int64_t extreme = 0;
  };
  std::vector<Figures> figures(kValuePartitions, Figures{0, 0, extreme_start(kind)});
  const auto keep = [&](size_t k) {
    Int64GroupMap seen;
    Figures& f = figures[k];
    for (const std::vector<std::vector<int64_t>>& part : dealt) {
      for (int64_t v : part[k]) {
        const auto next = static_cast<uint32_t>(seen.size());
        if (seen.find_or_add(v, next) != next) continue;
        ++f.count;
        f.total += v;
        keep_extreme(kind, f.extreme, v);
      }
    }
  };
  if (!for_each_piece(kValuePartitions, keep)) return std::nullopt;
  std::vector<int64_t> count{0};
  std::vector<__int128> total{0};
  std::vector<int64_t> extreme{extreme_start(kind)};
  for (const Figures& f : figures) {
    count[0] += f.count;
    total[0] += f.total;
    keep_extreme(kind, extreme[0], f.extreme);
  }
  return int64_call_output(kind, count, total, extreme);
}

// Per group, SUM, AVG or COUNT of a Double column's non-null values, each
// group's values added in row order from 0 as the accumulator adds them (a
// floating total depends on the order of its additions).
Result<OutputColumn, ExecutionError> double_column_results(const Prepared& p, size_t column,
                                                           AggregateKind kind,
                                                           const RowGroups& groups) {
  const size_t n = groups.sizes.size();
  std::vector<int64_t> count(n, 0);
  std::vector<double> total(n, 0.0);
  uint64_t first_row = 0;
  for (const DataChunk& chunk : p.chunks) {
    const auto& values = static_cast<const arrow::DoubleArray&>(*chunk.column(column));
    const double* v = values.raw_values();
    const GroupIds ids = groups.from(first_row);
    const int64_t rows = values.length();
    int64_t* counted = count.data();
    double* summed = total.data();
    if (values.null_count() == 0) {
      for (int64_t r = 0; r < rows; ++r) {
        const uint32_t g = ids[r];
        ++counted[g];
        summed[g] += v[r];
      }
    } else {
      for (int64_t r = 0; r < rows; ++r) {
        if (!values.IsValid(r)) continue;
        const uint32_t g = ids[r];
        ++counted[g];
        summed[g] += v[r];
      }
    }
    first_row += static_cast<uint64_t>(rows);
  }
  if (kind == AggregateKind::Count) return int64_output(count);
  arrow::DoubleBuilder out;
  if (!out.Reserve(static_cast<int64_t>(n)).ok()) return fail("Cannot build a result column");
  for (size_t g = 0; g < n; ++g) {
    if (count[g] == 0) {
      out.UnsafeAppendNull();
    } else {
      out.UnsafeAppend(kind == AggregateKind::Avg ? total[g] / static_cast<double>(count[g])
                                                  : total[g]);
    }
  }
  return finished(out, PhysicalType::Double);
}

// Per group, the accumulator's result over the group's values of `column`
// (any type), taking each group's rows out of the concatenated column.
Result<OutputColumn, ExecutionError> taken_column_results(
    const Prepared& p, size_t column, const AggregateFunction& fn, const RowGroups& groups,
    std::vector<std::vector<uint64_t>>& positions) {
  const size_t n = groups.sizes.size();
  if (positions.empty()) {
    positions.resize(n);
    for (uint64_t r = 0; r < p.total_rows; ++r) positions[groups.id(r)].push_back(r);
  }
  Result<TypedArray, std::string> arg = concatenated_column(p.chunks, column);
  if (!arg) return fail(arg.error());
  OutputColumn out;
  out.values.reserve(n);
  for (size_t g = 0; g < n; ++g) {
    Result<std::shared_ptr<arrow::Array>, std::string> taken = take_rows(*arg->array, positions[g]);
    if (!taken) return fail(taken.error());
    Accumulator acc(fn);
    RUVO_TRY(fold_column(acc, **taken));
    Result<Value, std::string> v = acc.finalize();
    if (!v) return fail(v.error());
    out.values.push_back(std::move(*v));
  }
  return out;
}

// Every row in one group, without key columns (and without group numbers).
RowGroups one_group(const Prepared& p) {
  RowGroups out;
  out.sizes = {p.total_rows};
  return out;
}

// Rows taken a batch at a time on the one-pass road: their group numbers
// stay in the first-level cache between the key's pass and the calls'.
constexpr int64_t kBatchRows = 2048;

// Keys spanning fewer values than this are folded in kFoldLanes lanes each
// on the one-pass road; the lanes of more keys would not stay in the
// first-level cache, and rows of many groups seldom wait on each other.
constexpr uint64_t kLanedSlots = 64;

// Keys spanning at most this many states (values times lanes) are folded
// at their slots on the one-pass road: every piece holds a state per slot,
// which stays in the first-level cache and costs little to clear.
constexpr uint64_t kSlotStates = 4096;

// What one piece of rows gives the one-pass road: its groups in the order
// it first meets them (as slots: the key less the smallest one), and per
// group its number of rows and each call's exact total or extreme, every
// state in `width` lanes (see fold_pieces).
struct PieceGroups {
  std::vector<uint32_t> slots;
  std::vector<uint64_t> sizes;
  std::vector<std::vector<__int128>> totals;   // per call, SUM and AVG
  std::vector<std::vector<int64_t>> extremes;  // per call, MIN and MAX
  bool outside = false;                        // a key beyond the bounds
};

// COUNT(*) and COUNT, SUM, AVG, MIN and MAX of Int64 columns without nulls,
// not DISTINCT, grouped by one Int64 key without nulls whose values lie in
// [lo, lo + span]: each piece of rows numbers its rows by its own groups and
// folds every call in one pass over each batch of rows, and the pieces'
// groups are then merged in row order, so that groups come in the order of
// their first rows as one pass over the rows gives them. The states are
// exact, so their order of joining does not change a result. None when the
// calls or columns do not fit, some key lies beyond the bounds, or the pool
// fails.
Result<std::optional<Results>, ExecutionError> one_pass_results(const Prepared& p, int64_t lo,
                                                                uint64_t span) {
  const std::optional<Results> kNotTaken;
  using K = AggregateKind;
  const size_t calls = p.calls.size();
  for (size_t c = 0; c < calls; ++c) {
    const std::optional<size_t> arg = p.arg_column[c];
    if (p.calls[c].distinct) return kNotTaken;
    if (arg && !(all_columns_of(p, *arg, arrow::Type::INT64) && without_nulls(p, *arg))) {
      return kNotTaken;
    }
  }
  const auto folds = [&](size_t c, std::initializer_list<K> kinds) {
    return p.arg_column[c] && std::ranges::find(kinds, p.calls[c].fn.kind) != kinds.end();
  };
  const std::vector<Int64Piece> pieces = int64_pieces(p, 0);
  std::vector<std::vector<Int64Piece>> args(calls);
  for (size_t c = 0; c < calls; ++c) {
    if (folds(c, {K::Sum, K::Avg, K::Min, K::Max})) args[c] = int64_pieces(p, *p.arg_column[c]);
  }
  constexpr uint32_t kNoGroup = std::numeric_limits<uint32_t>::max();
  const size_t width = span < kLanedSlots ? kFoldLanes : 1;
  std::vector<PieceGroups> found(pieces.size());
  // Few slots: each row steps the states of its key's slot straight away;
  // the piece's groups in the order it first meets them are found after,
  // from its first rows (every group seldom takes long to meet).
  const auto by_slot = [&](size_t i) {
    PieceGroups& mine = found[i];
    const size_t states = (span + 1) * width;
    const auto first = static_cast<uint64_t>(lo);
    const size_t lane = width - 1;
    std::vector<uint64_t> sizes(states, 0);
    std::vector<std::vector<__int128>> totals(calls);
    std::vector<std::vector<int64_t>> extremes(calls);
    for (size_t c = 0; c < calls; ++c) {
      if (args[c].empty()) continue;
      const K kind = p.calls[c].fn.kind;
      if (kind == K::Sum || kind == K::Avg) {
        totals[c].assign(states, 0);
      } else {
        extremes[c].assign(states, extreme_start(kind));
      }
    }
    for (size_t j = 0; j < pieces[i].size(); ++j) {
      const Int64Run& run = pieces[i][j];
      const int64_t* v = run.data();
      const auto rows = static_cast<size_t>(run.rows);
      uint64_t* count = sizes.data();
      for (size_t r = 0; r < rows; ++r) {
        const uint64_t s = static_cast<uint64_t>(v[r]) - first;
        if (s > span) [[unlikely]] {
          mine.outside = true;
          return;
        }
        ++count[s * width + (r & lane)];
      }
      for (size_t c = 0; c < calls; ++c) {
        if (args[c].empty()) continue;
        const int64_t* a = args[c][i][j].data();
        const K kind = p.calls[c].fn.kind;
        if (kind == K::Sum || kind == K::Avg) {
          __int128* total = totals[c].data();
          for (size_t r = 0; r < rows; ++r) {
            total[(static_cast<uint64_t>(v[r]) - first) * width + (r & lane)] += a[r];
          }
          continue;
        }
        int64_t* extreme = extremes[c].data();
        for (size_t r = 0; r < rows; ++r) {
          keep_extreme(kind, extreme[(static_cast<uint64_t>(v[r]) - first) * width + (r & lane)],
                       a[r]);
        }
      }
    }
    uint64_t present = 0;
    for (size_t slot = 0; slot <= span; ++slot) {
      bool met = false;
      for (size_t k = 0; k < width; ++k) met = met || sizes[slot * width + k] != 0;
      present += met ? 1 : 0;
    }
    std::vector<uint8_t> met(span + 1, 0);
    for (size_t j = 0; j < pieces[i].size() && mine.slots.size() < present; ++j) {
      const Int64Run& run = pieces[i][j];
      const int64_t* v = run.data();
      for (int64_t r = 0; r < run.rows && mine.slots.size() < present; ++r) {
        const uint64_t s = static_cast<uint64_t>(v[r]) - first;
        if (met[s] != 0) continue;
        met[s] = 1;
        mine.slots.push_back(static_cast<uint32_t>(s));
      }
    }
    // The states in the order of the groups, as the other fold leaves them.
    const auto in_group_order = [&](const auto& by_slot_states, auto& out) {
      out.resize(mine.slots.size() * width);
      for (size_t g = 0; g < mine.slots.size(); ++g) {
        for (size_t k = 0; k < width; ++k) {
          out[g * width + k] = by_slot_states[mine.slots[g] * width + k];
        }
      }
    };
    in_group_order(sizes, mine.sizes);
    mine.totals.resize(calls);
    mine.extremes.resize(calls);
    for (size_t c = 0; c < calls; ++c) {
      if (!totals[c].empty()) in_group_order(totals[c], mine.totals[c]);
      if (!extremes[c].empty()) in_group_order(extremes[c], mine.extremes[c]);
    }
  };
  const bool direct = (span + 1) * width <= kSlotStates;
  const bool done = for_each_piece(pieces.size(), [&](size_t i) {
    if (direct) {
      by_slot(i);
      return;
    }
    PieceGroups& mine = found[i];
    mine.totals.resize(calls);
    mine.extremes.resize(calls);
    std::vector<uint32_t> local(span + 1, kNoGroup);
    uint32_t* group_of = local.data();
    uint32_t ids[kBatchRows];
    for (size_t j = 0; j < pieces[i].size(); ++j) {
      const Int64Run& run = pieces[i][j];
      for (int64_t b = 0; b < run.rows; b += kBatchRows) {
        const auto rows = static_cast<size_t>(std::min(kBatchRows, run.rows - b));
        const int64_t* v = run.data() + b;
        for (size_t r = 0; r < rows; ++r) {
          const uint64_t s = static_cast<uint64_t>(v[r]) - static_cast<uint64_t>(lo);
          if (s > span) {
            mine.outside = true;
            return;
          }
          uint32_t& g = group_of[s];
          if (g == kNoGroup) {
            g = static_cast<uint32_t>(mine.slots.size());
            mine.slots.push_back(static_cast<uint32_t>(s));
          }
          ids[r] = g;
        }
        const size_t states = mine.slots.size() * width;
        mine.sizes.resize(states, 0);
        uint64_t* count = mine.sizes.data();
        for (size_t r = 0; r < rows; ++r) ++count[ids[r] * width + (r & (width - 1))];
        for (size_t c = 0; c < calls; ++c) {
          if (args[c].empty()) continue;
          const int64_t* a = args[c][i][j].data() + b;
          const K kind = p.calls[c].fn.kind;
          if (kind == K::Sum || kind == K::Avg) {
            mine.totals[c].resize(states, 0);
            __int128* total = mine.totals[c].data();
            for (size_t r = 0; r < rows; ++r) total[ids[r] * width + (r & (width - 1))] += a[r];
            continue;
          }
          mine.extremes[c].resize(states, extreme_start(kind));
          int64_t* extreme = mine.extremes[c].data();
          for (size_t r = 0; r < rows; ++r) {
            keep_extreme(kind, extreme[ids[r] * width + (r & (width - 1))], a[r]);
          }
        }
      }
    }
  });
  if (!done || std::ranges::any_of(found, [](const PieceGroups& f) { return f.outside; })) {
    return kNotTaken;
  }
  std::vector<uint32_t> global(span + 1, kNoGroup);
  arrow::Int64Builder keys;
  std::vector<int64_t> sizes;
  std::vector<std::vector<__int128>> totals(calls);
  std::vector<std::vector<int64_t>> extremes(calls);
  for (const PieceGroups& piece : found) {
    for (size_t local = 0; local < piece.slots.size(); ++local) {
      uint32_t& g = global[piece.slots[local]];
      if (g == kNoGroup) {
        g = static_cast<uint32_t>(sizes.size());
        if (!keys.Append(lo + static_cast<int64_t>(piece.slots[local])).ok()) {
          return fail("Cannot build the key column");
        }
        sizes.push_back(0);
        for (size_t c = 0; c < calls; ++c) {
          if (args[c].empty()) continue;
          totals[c].push_back(0);
          extremes[c].push_back(extreme_start(p.calls[c].fn.kind));
        }
      }
      for (size_t k = 0; k < width; ++k) {
        const size_t at = local * width + k;
        sizes[g] += static_cast<int64_t>(piece.sizes[at]);
        for (size_t c = 0; c < calls; ++c) {
          if (!piece.totals[c].empty()) totals[c][g] += piece.totals[c][at];
          if (!piece.extremes[c].empty()) {
            keep_extreme(p.calls[c].fn.kind, extremes[c][g], piece.extremes[c][at]);
          }
        }
      }
    }
  }
  Results out;
  out.groups = sizes.size();
  RUVO_ASSIGN_OR_RETURN(OutputColumn key, finished(keys, PhysicalType::Int64));
  out.columns.push_back(std::move(key));
  for (size_t c = 0; c < calls; ++c) {
    const K kind = args[c].empty() ? K::Count : p.calls[c].fn.kind;
    RUVO_ASSIGN_OR_RETURN(OutputColumn column,
                          int64_call_output(kind, sizes, totals[c], extremes[c]));
    out.columns.push_back(std::move(column));
  }
  return std::optional<Results>(std::move(out));
}

}  // namespace

// COUNT, COUNT(*), SUM, AVG, MIN and MAX, DISTINCT ones over Int64
// columns: rows numbered by group first (all in one group without keys),
// then each call's column folded per group: Int64 columns in one pass over
// the rows (a DISTINCT call's over the first row of each of its group's
// values), SUM, AVG and COUNT of Double columns likewise, other columns by
// taking each group's values.
Result<Results, ExecutionError> grouped_fast_path(const Prepared& p) {
  if (p.num_keys == 1 && all_columns_of(p, 0, arrow::Type::INT64, PhysicalType::Int64) &&
      without_nulls(p, 0)) {
    // The key's bounds as the input's producer gives them, else as found.
    std::optional<std::pair<int64_t, int64_t>> range = p.bounds[0];
    if (!range || span_of(*range) >= kDirectKeySpan) range = int64_range(p, 0);
    if (range && span_of(*range) < kDirectKeySpan) {
      RUVO_ASSIGN_OR_RETURN(std::optional<Results> done,
                            one_pass_results(p, range->first, span_of(*range)));
      if (done) return std::move(*done);
    }
  }
  RowGroups groups;
  if (p.num_keys == 0) {
    groups = one_group(p);
  } else {
    RUVO_ASSIGN_OR_RETURN(groups, number_groups(p));
  }
  std::vector<std::vector<uint64_t>> positions;  // per group, made on first need
  Results out;
  out.groups = groups.sizes.size();
  out.columns = std::move(groups.keys);
  for (size_t i = 0; i < p.calls.size(); ++i) {
    const std::optional<size_t> arg = p.arg_column[i];
    if (!arg) {
      std::vector<int64_t> rows(groups.sizes.begin(), groups.sizes.end());
      RUVO_ASSIGN_OR_RETURN(OutputColumn column, int64_output(rows));
      out.columns.push_back(std::move(column));
    } else if (all_columns_of(p, *arg, arrow::Type::INT64)) {
      if (p.calls[i].distinct && p.num_keys == 0) {
        auto column = distinct_by_bits(p, *arg, p.calls[i].fn.kind);
        if (!column) column = distinct_by_partitions(p, *arg, p.calls[i].fn.kind);
        if (column) {
          if (!*column) return make_unexpected(std::move(column->error()));
          out.columns.push_back(std::move(**column));
          continue;
        }
      }
      std::vector<uint8_t> first;
      if (p.calls[i].distinct) first = first_of_each_value(p, *arg, groups);
      RUVO_ASSIGN_OR_RETURN(OutputColumn column,
                            int64_column_results(p, *arg, p.calls[i].fn.kind, groups,
                                                 p.calls[i].distinct ? &first : nullptr));
      out.columns.push_back(std::move(column));
    } else if (const AggregateKind kind = p.calls[i].fn.kind;
               !p.calls[i].distinct && all_columns_of(p, *arg, arrow::Type::DOUBLE) &&
               (kind == AggregateKind::Sum || kind == AggregateKind::Avg ||
                kind == AggregateKind::Count)) {
      RUVO_ASSIGN_OR_RETURN(OutputColumn column, double_column_results(p, *arg, kind, groups));
      out.columns.push_back(std::move(column));
    } else {
      RUVO_ASSIGN_OR_RETURN(OutputColumn column,
                            taken_column_results(p, *arg, p.calls[i].fn, groups, positions));
      out.columns.push_back(std::move(column));
    }
  }
  return out;
}

}  // namespace ruvo::processor::aggregate_detail
