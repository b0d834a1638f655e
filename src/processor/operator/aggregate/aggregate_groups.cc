/*
 * Gives every input row a group number, and every group a row count and a key, in the order the
 * groups are first met. number_groups chooses the method by the key's type and, for Int64, by its
 * range: a table indexed by value, filled in parallel where possible, else a hash map, with Value
 * keys for whatever remains. The parallel attempt and the identity attempt give up without a
 * partial result, so the method after them starts afresh. A group's number is also its index in
 * the sizes and its row in the key columns, so these must grow together.
 */
#include "processor/operator/aggregate/aggregate_groups.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "processor/expression/typed_array.h"

namespace ruvo::processor::aggregate_detail {
namespace {

// Numbers the rows by a single key column of one type. `find(value, next)`
// gives the group of a non-null key, `next` when the key opens a group;
// null keys share one group.
template <typename ArrayType, typename BuilderType, typename Find>
Result<RowGroups, ExecutionError> number_by_column(const Prepared& p, PhysicalType type,
                                                   Find find) {
  RowGroups out;
  out.ids.resize(p.total_rows);
  // Runs on across the chunks without a reset, so the lengths of the key column must add up to
  // total_rows.
  uint32_t* id = out.ids.data();
  BuilderType keys;
  std::optional<uint32_t> null_group;
  for (const DataChunk& chunk : p.chunks) {
    const auto& column = static_cast<const ArrayType&>(*chunk.column(0));
    if (column.null_count() == 0) {
      for (int64_t row = 0; row < column.length(); ++row) {
        // The count of groups so far is the number a new key takes. find has already filed it when
        // it returns it, so the size must be pushed before the next row, or a second new key would
        // get the same number.
        const auto next = static_cast<uint32_t>(out.sizes.size());
        const uint32_t g = find(column.GetView(row), next);
        if (g == next) {
          if (!keys.Append(column.GetView(row)).ok()) return fail("Cannot build the key column");
          out.sizes.push_back(0);
        }
        ++out.sizes[g];
        *id++ = g;
      }
      continue;
    }
    for (int64_t row = 0; row < column.length(); ++row) {
      const auto next = static_cast<uint32_t>(out.sizes.size());
      uint32_t g;
      if (column.IsNull(row)) {
        // Nulls never reach find, but their group takes a number from the same sequence: keys 7,
        // null, 7, null give ids 0, 1, 0, 1 and sizes 2, 2.
        if (!null_group) null_group = next;
        g = *null_group;
        if (g == next && !keys.AppendNull().ok()) return fail("Cannot build the key column");
      } else {
        g = find(column.GetView(row), next);
        if (g == next && !keys.Append(column.GetView(row)).ok()) {
          return fail("Cannot build the key column");
        }
      }
      if (g == next) out.sizes.push_back(0);
      ++out.sizes[g];
      *id++ = g;
    }
  }
  RUVO_ASSIGN_OR_RETURN(OutputColumn key, finished(keys, type));
  out.keys.push_back(std::move(key));
  return out;
}

// Any keys: each row's key as a Value, filed in a GroupTable.
RowGroups number_by_values(const Prepared& p) {
  RowGroups out;
  out.ids.reserve(p.total_rows);
  GroupTable<uint32_t> table;
  for (const DataChunk& chunk : p.chunks) {
    for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
      // Read before the lookup, which may add a group: getting this number back means that the key
      // was new.
      const auto next = static_cast<uint32_t>(table.groups().size());
      const uint32_t g = table.find_or_add(group_key(chunk, p.num_keys, row), [&] { return next; });
      if (g == next) out.sizes.push_back(0);
      ++out.sizes[g];
      out.ids.push_back(g);
    }
  }
  out.keys = key_columns(std::move(table.keys()), p.num_keys);
  return out;
}

// Rows numbered by one Int64 key without nulls whose values lie in
// [lo, lo + span], pieces of rows in parallel: each piece lists the values
// in the order it first meets them, the lists taken in row order number the
// groups (so groups come in the order of their first rows, as one pass over
// the rows gives them), then each piece numbers its rows and counts its
// groups' rows. None on one piece, or when the pool fails.
std::optional<RowGroups> number_by_slots(const Prepared& p, int64_t lo, uint64_t span) {
  const std::vector<Int64Piece> pieces = int64_pieces(p, 0);
  if (pieces.size() < 2) return std::nullopt;
  const auto slot = [lo](int64_t v) {
    // Subtracted as unsigned, so that a wide range cannot overflow: with lo = -5, the value 3
    // falls in slot 8.
    return static_cast<uint64_t>(v) - static_cast<uint64_t>(lo);
  };
  std::vector<std::vector<uint32_t>> met(pieces.size());
  bool done = for_each_piece(pieces.size(), [&](size_t i) {
    // Both ends of the range have a slot, hence span + 1. The flags belong to one piece and only
    // met[i] is written, so the workers need no lock.
    std::vector<uint8_t> seen(span + 1, 0);
    for (const Int64Run& run : pieces[i]) {
      const int64_t* v = run.data();
      for (int64_t r = 0; r < run.rows; ++r) {
        const uint64_t s = slot(v[r]);
        if (seen[s] == 0) {
          seen[s] = 1;
          met[i].push_back(static_cast<uint32_t>(s));
        }
      }
    }
  });
  if (!done) return std::nullopt;
  constexpr uint32_t kNoGroup = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> group_of(span + 1, kNoGroup);
  arrow::Int64Builder keys;
  uint32_t groups = 0;
  // Done on one thread, in piece order, because this fixes the numbers: if piece 0 met slots 4, 1
  // and piece 1 met slots 1, 7, then slots 4, 1, 7 become groups 0, 1, 2. A slot met by several
  // pieces must be numbered and appended once only.
  for (const std::vector<uint32_t>& slots : met) {
    for (uint32_t s : slots) {
      if (group_of[s] != kNoGroup) continue;
      group_of[s] = groups++;
      if (!keys.Append(lo + static_cast<int64_t>(s)).ok()) return std::nullopt;
    }
  }
  RowGroups out;
  // Sized before the pass, since the workers write straight into it, each to its own rows from
  // run.first_row on. group_of is only read from here.
  out.ids.resize(p.total_rows);
  std::vector<std::vector<uint64_t>> sizes(pieces.size());
  done = for_each_piece(pieces.size(), [&](size_t i) {
    const uint32_t* numbers = group_of.data();
    // Few groups are counted in kFoldLanes lanes each (see fold_pieces).
    const size_t width = groups <= kLanedGroups ? kFoldLanes : 1;
    std::vector<uint64_t> lanes(size_t{groups} * width, 0);
    uint64_t* count = lanes.data();
    for (const Int64Run& run : pieces[i]) {
      const int64_t* v = run.data();
      uint32_t* id = out.ids.data() + run.first_row;
      for (int64_t r = 0; r < run.rows; ++r) {
        const uint32_t g = numbers[slot(v[r])];
        id[r] = g;
        // The low bits of r pick the lane, which is why the width must be a power of two: at width
        // 4, row 5 of a run in group 2 steps count[2 * 4 + 1]. At width 1 the mask is 0 and each
        // group has one counter.
        ++count[g * width + (static_cast<size_t>(r) & (width - 1))];
      }
    }
    sizes[i].assign(groups, 0);
    for (uint32_t g = 0; g < groups; ++g) {
      for (size_t k = 0; k < width; ++k) sizes[i][g] += count[g * width + k];
    }
  });
  if (!done) return std::nullopt;
  out.sizes.assign(groups, 0);
  for (const std::vector<uint64_t>& part : sizes) {
    for (uint32_t g = 0; g < groups; ++g) out.sizes[g] += part[g];
  }
  Result<OutputColumn, ExecutionError> key = finished(keys, PhysicalType::Int64);
  if (!key) return std::nullopt;
  out.keys.push_back(std::move(*key));
  return out;
}

}  // namespace

// Finish also resets the builder. The column's values stay empty because its array is set; a
// failure is passed on with Arrow's status text.
Result<OutputColumn, ExecutionError> finished(arrow::ArrayBuilder& builder, PhysicalType type) {
  arrow::Result<std::shared_ptr<arrow::Array>> array = builder.Finish();
  if (!array.ok()) return fail(array.status().ToString());
  return OutputColumn{std::move(*array), type, {}};
}

// Chunk borders do not end a piece: chunks of 50000 and 40000 rows give one piece with runs of
// 50000 and 15536 rows, then one with a run of 24464 rows whose first_row is 65536.
std::vector<Int64Piece> int64_pieces(const Prepared& p, size_t column) {
  std::vector<Int64Piece> out;
  int64_t room = 0;  // rows the last piece can still take
  uint64_t first_row = 0;
  for (const DataChunk& chunk : p.chunks) {
    const auto& values = static_cast<const arrow::Int64Array&>(*chunk.column(column));
    for (int64_t begin = 0; begin < values.length();) {
      // A piece is opened only when a row is waiting for it, so no piece is empty and a column
      // without rows gives none.
      if (room == 0) {
        out.emplace_back();
        room = kPieceRows;
      }
      const int64_t rows = std::min(room, values.length() - begin);
      out.back().push_back({&values, begin, rows, first_row + static_cast<uint64_t>(begin)});
      room -= rows;
      begin += rows;
    }
    first_row += static_cast<uint64_t>(values.length());
  }
  return out;
}

// Also true when there are no chunks.
bool without_nulls(const Prepared& p, size_t column) {
  return std::all_of(p.chunks.begin(), p.chunks.end(),
                     [&](const DataChunk& c) { return c.column(column)->null_count() == 0; });
}

std::optional<std::pair<int64_t, int64_t>> int64_range(const Prepared& p, size_t column) {
  struct Range {
    // These starting bounds are neutral for min and max, so a piece of nulls alone does not change
    // the joined range; `any` tells that case from a real range.
    int64_t lo = std::numeric_limits<int64_t>::max();
    int64_t hi = std::numeric_limits<int64_t>::min();
    bool any = false;
  };
  const std::vector<Int64Piece> pieces = int64_pieces(p, column);
  std::vector<Range> ranges(pieces.size());
  const auto scan = [&](size_t i) {
    Range r;
    for (const Int64Run& run : pieces[i]) {
      const int64_t* v = run.data();
      if (run.values->null_count() == 0) {
        int64_t lo = r.lo;
        int64_t hi = r.hi;
        for (int64_t k = 0; k < run.rows; ++k) {
          lo = std::min(lo, v[k]);
          hi = std::max(hi, v[k]);
        }
        r = Range{lo, hi, r.any || run.rows > 0};
        continue;
      }
      for (int64_t k = 0; k < run.rows; ++k) {
        // The number stored under a null means nothing and must not widen the range. IsNull counts
        // from the start of the array while v starts at run.begin, hence the sum.
        if (run.values->IsNull(run.begin + k)) continue;
        r.lo = std::min(r.lo, v[k]);
        r.hi = std::max(r.hi, v[k]);
        r.any = true;
      }
    }
    ranges[i] = r;
  };
  // After a pool failure all pieces are scanned again, whatever the workers finished: each scan
  // starts from a fresh Range and overwrites ranges[i].
  if (pieces.size() < 2 || !for_each_piece(pieces.size(), scan)) {
    for (size_t i = 0; i < pieces.size(); ++i) scan(i);
  }
  Range all;
  for (const Range& r : ranges) {
    all.lo = std::min(all.lo, r.lo);
    all.hi = std::max(all.hi, r.hi);
    all.any = all.any || r.any;
  }
  if (!all.any) return std::nullopt;
  return std::pair{all.lo, all.hi};
}

uint64_t span_of(const std::pair<int64_t, int64_t>& range) {
  // The range 10 to 15 gives 5, so a table over it needs span + 1 slots. Unsigned subtraction
  // holds even the full Int64 range, where a signed one would overflow.
  return static_cast<uint64_t>(range.second) - static_cast<uint64_t>(range.first);
}

Result<RowGroups, ExecutionError> number_groups(const Prepared& p) {
  if (spread_of_one_variable(p)) {
    // The reduced input has one key and spread_of_one_variable asks for two, so this call nests
    // only once. If another key varies within an identity, by_id is dropped and the rows are
    // numbered by all their keys below.
    RUVO_ASSIGN_OR_RETURN(RowGroups by_id, number_groups(identity_only(p)));
    auto keys = keys_by_identity(p, by_id.ids, by_id.sizes.size(), std::move(by_id.keys[0]));
    if (keys) {
      by_id.keys = std::move(*keys);
      return by_id;
    }
  }
  if (p.num_keys == 1 && all_columns_of(p, 0, arrow::Type::INT64, PhysicalType::Int64)) {
    const std::optional<std::pair<int64_t, int64_t>> range = int64_range(p, 0);
    const uint64_t span = range ? span_of(*range) : 0;
    // number_by_slots keeps a flag table per piece, so it gets small spans only, and it reads the
    // raw values without a null test, so the column must have none.
    if (range && span < kDirectKeySpan && without_nulls(p, 0)) {
      if (std::optional<RowGroups> numbered = number_by_slots(p, range->first, span)) {
        return std::move(*numbered);
      }
    }
    // Nulls are fine here, as number_by_column keeps them from the table. The limit ties the table
    // to the input: a span of 500000 is taken with 1000000 rows, but goes to the hash map with
    // 100000.
    if (range && span < std::max(kDirectKeySpan, p.total_rows)) {
      constexpr uint32_t kNoGroup = std::numeric_limits<uint32_t>::max();
      std::vector<uint32_t> slots(span + 1, kNoGroup);
      const auto lo = static_cast<uint64_t>(range->first);
      return number_by_column<arrow::Int64Array, arrow::Int64Builder>(
          p, PhysicalType::Int64, [&](int64_t v, uint32_t next) {
            uint32_t& slot = slots[static_cast<uint64_t>(v) - lo];
            if (slot == kNoGroup) slot = next;
            return slot;
          });
    }
    Int64GroupMap map;
    return number_by_column<arrow::Int64Array, arrow::Int64Builder>(
        p, PhysicalType::Int64, [&](int64_t v, uint32_t next) { return map.find_or_add(v, next); });
  }
  if (p.num_keys == 1 && all_columns_of(p, 0, arrow::Type::DOUBLE, PhysicalType::Double)) {
    Int64GroupMap map;
    return number_by_column<arrow::DoubleArray, arrow::DoubleBuilder>(
        p, PhysicalType::Double, [&](double v, uint32_t next) {
          // Every NaN is one group, under one NaN's bits.
          if (std::isnan(v)) v = std::numeric_limits<double>::quiet_NaN();
          // v is the lambda's own copy, so only the map sees the replaced NaN; the key column gets
          // the value as the input holds it.
          return map.find_or_add(std::bit_cast<int64_t>(v), next);
        });
  }
  if (p.num_keys == 1 && all_columns_of(p, 0, arrow::Type::STRING, PhysicalType::String)) {
    StringGroupMap map;
    return number_by_column<arrow::StringArray, arrow::StringBuilder>(
        p, PhysicalType::String,
        [&](std::string_view v, uint32_t next) { return map.find_or_add(v, next); });
  }
  // Takes what is left: several keys, or a key that is not Int64, Double or String throughout the
  // chunks.
  return number_by_values(p);
}

}  // namespace ruvo::processor::aggregate_detail
