#include "processor/operator/order/sort_keys.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numeric>

#include "processor/chunk_helpers.h"
#include "processor/operator/key_order.h"
#include "processor/operator/order/binary_heap.h"

namespace ruvo::processor {
namespace {

// The array type a column's physical type reads in place.
bool reads_in_place(const std::vector<DataChunk>& chunks, size_t column, PhysicalType type,
                    arrow::Type::type id) {
  for (const DataChunk& chunk : chunks) {
    if (column >= chunk.num_columns() || column >= chunk.column_types().size()) return false;
    if (chunk.column_types()[column] != type || chunk.column(column)->type_id() != id) return false;
  }
  return !chunks.empty();
}

// Stable LSD radix sort of (key, row) pairs by key, a byte a pass; a pass
// whose byte is the same everywhere is left out.
void radix_sort_pairs(std::vector<std::pair<uint64_t, uint64_t>>& keyed) {
  if (keyed.size() < 2) return;
  std::vector<std::pair<uint64_t, uint64_t>> scratch(keyed.size());
  std::array<uint32_t, 256> counts{};
  for (int pass = 0; pass < 8; ++pass) {
    const int shift = pass * 8;
    counts.fill(0);
    for (const auto& k : keyed) ++counts[(k.first >> shift) & 0xFF];
    if (counts[(keyed.front().first >> shift) & 0xFF] == keyed.size()) continue;
    uint32_t sum = 0;
    for (uint32_t& c : counts) sum += std::exchange(c, sum);
    for (const auto& k : keyed) scratch[counts[(k.first >> shift) & 0xFF]++] = k;
    keyed.swap(scratch);
  }
}

// The unsigned radix key whose order is the key order of an Int64 or
// Double value (-0.0 as 0.0, every NaN alike and after every number).
uint64_t radix_key(const KeyColumn& key, uint64_t row) {
  constexpr uint64_t kSign = uint64_t{1} << 63;
  if (key.is_int64()) return static_cast<uint64_t>(key.int64_at(row)) ^ kSign;
  double v = key.double_at(row);
  if (v == 0) v = 0.0;
  const uint64_t bits = std::isnan(v) ? uint64_t{0x7FF8000000000000} : std::bit_cast<uint64_t>(v);
  return (bits & kSign) != 0 ? ~bits : bits | kSign;
}

// The first eight bytes of a text, big-endian and zero-padded: they order
// texts as far as the texts differ there.
uint64_t leading_bytes(std::string_view text) {
  uint64_t lead = 0;
  for (size_t b = 0; b < 8; ++b) {
    lead = (lead << 8) | (b < text.size() ? static_cast<uint8_t>(text[b]) : 0);
  }
  return lead;
}

// `rows` stably by one key: ascending with the null rows after the values,
// or (`reversed`) descending with the null rows first. Numbers sort by a
// radix pass over their radix keys; texts by one over their leading bytes,
// then runs with equal leading bytes by the whole texts.
void sort_by_one_key(const KeyColumn& key, std::vector<uint64_t>& rows, bool reversed) {
  std::vector<uint64_t> nulls;
  std::vector<std::pair<uint64_t, uint64_t>> keyed;  // (radix key, row)
  keyed.reserve(rows.size());
  for (uint64_t row : rows) {
    if (key.is_null(row)) {
      nulls.push_back(row);
      continue;
    }
    const uint64_t k = key.is_string() ? leading_bytes(key.string_at(row)) : radix_key(key, row);
    keyed.emplace_back(reversed ? ~k : k, row);
  }
  radix_sort_pairs(keyed);
  if (key.is_string()) {
    auto before = [&key, reversed](const auto& a, const auto& b) {
      return reversed ? key.string_at(b.second) < key.string_at(a.second)
                      : key.string_at(a.second) < key.string_at(b.second);
    };
    for (size_t run = 0; run < keyed.size();) {
      size_t end = run + 1;
      while (end < keyed.size() && keyed[end].first == keyed[run].first) ++end;
      if (end - run > 1) std::stable_sort(keyed.begin() + run, keyed.begin() + end, before);
      run = end;
    }
  }
  size_t i = 0;
  if (reversed) {
    for (uint64_t row : nulls) rows[i++] = row;
  }
  for (const auto& k : keyed) rows[i++] = k.second;
  if (!reversed) {
    for (uint64_t row : nulls) rows[i++] = row;
  }
}

bool sorts_by_one_key(std::span<const SortKey> keys) {
  if (keys.size() != 1) return false;
  const KeyColumn& key = *keys.front().column;
  return key.is_int64() || key.is_double() || key.is_string();
}

void sort_block(std::span<const SortKey> keys, bool radix, std::vector<uint64_t>& rows) {
  auto before = [keys](uint64_t a, uint64_t b) { return compare_rows(keys, a, b) < 0; };
  if (!radix) {
    std::stable_sort(rows.begin(), rows.end(), before);
    return;
  }
  sort_by_one_key(*keys.front().column, rows, false);
  if (!keys.front().ascending) std::reverse(rows.begin(), rows.end());
  if (keys.size() > 1) std::stable_sort(rows.begin(), rows.end(), before);
}

}  // namespace

void stable_sort_rows(std::span<const SortKey> keys, std::vector<uint64_t>& rows) {
  if (sorts_by_one_key(keys)) {
    sort_by_one_key(*keys.front().column, rows, !keys.front().ascending);
    return;
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [keys](uint64_t a, uint64_t b) { return compare_rows(keys, a, b) < 0; });
}

KeyColumn KeyColumn::read(const std::vector<DataChunk>& chunks, size_t column) {
  KeyColumn key;
  auto in_place = [&](PhysicalType type, arrow::Type::type id, Kind kind) {
    if (!reads_in_place(chunks, column, type, id)) return false;
    auto joined = concatenated_column(chunks, column);
    if (!joined.ok()) return false;
    key.array_ = std::move(joined->array);
    key.kind_ = kind;
    return true;
  };
  if (in_place(PhysicalType::Int64, arrow::Type::INT64, Kind::Int64)) {
    key.i64_ = static_cast<const arrow::Int64Array&>(*key.array_).raw_values();
  } else if (in_place(PhysicalType::Double, arrow::Type::DOUBLE, Kind::Double)) {
    key.f64_ = static_cast<const arrow::DoubleArray&>(*key.array_).raw_values();
  } else if (!in_place(PhysicalType::String, arrow::Type::STRING, Kind::String)) {
    for (const DataChunk& chunk : chunks) {
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        std::optional<Value> v = chunk.get_value(column, r);
        key.values_.push_back(v ? std::move(*v) : Value());
      }
    }
  }
  return key;
}

std::weak_ordering KeyColumn::compare(uint64_t a, uint64_t b) const {
  if (kind_ == Kind::Generic) return compare_key_values(values_[a], values_[b]);
  const bool null_a = !array_->IsValid(static_cast<int64_t>(a));
  const bool null_b = !array_->IsValid(static_cast<int64_t>(b));
  if (null_a || null_b) {
    if (null_a && null_b) return std::weak_ordering::equivalent;
    return null_a ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  switch (kind_) {
    case Kind::Int64:
      return order_of(i64_[a], i64_[b]);
    case Kind::Double:
      return compare_doubles(f64_[a], f64_[b]);
    case Kind::String: {
      const auto& strings = static_cast<const arrow::StringArray&>(*array_);
      return strings.GetView(static_cast<int64_t>(a))
                 .compare(strings.GetView(static_cast<int64_t>(b))) <=> 0;
    }
    case Kind::Generic:
      break;
  }
  return std::weak_ordering::equivalent;
}

KeyColumn::Cell KeyColumn::cell(uint64_t row) const {
  Cell c;
  c.row = row;
  c.null = is_null(row);
  if (c.null) return c;
  switch (kind_) {
    case Kind::Int64:
      c.i64 = i64_[row];
      break;
    case Kind::Double:
      c.f64 = f64_[row];
      break;
    case Kind::String:
      c.text = static_cast<const arrow::StringArray&>(*array_).GetView(static_cast<int64_t>(row));
      break;
    case Kind::Generic:
      break;
  }
  return c;
}

std::weak_ordering KeyColumn::compare_values(uint64_t a, uint64_t b) const {
  return compare_key_values(values_[a], values_[b]);
}

std::vector<uint64_t> block_merge_sort(std::span<const SortKey> keys, uint64_t n,
                                       uint64_t block_rows) {
  const bool radix = !keys.empty() && keys.front().column->is_int64();
  const uint64_t blocks = (n + block_rows - 1) / block_rows;
  if (sorts_by_one_key(keys)) {
    // One key: the merged blocks are one stable sort of all rows, except
    // that a descending Int64 key (sorted by the radix pass and reversed)
    // leaves equal rows in reverse order within their block. Sorting the
    // rows in that arrangement gives the same.
    std::vector<uint64_t> rows(n);
    const bool reverse_blocks = radix && !keys.front().ascending;
    for (uint64_t b = 0; b < blocks; ++b) {
      const uint64_t first = b * block_rows;
      const uint64_t end = std::min(n, first + block_rows);
      for (uint64_t r = first; r < end; ++r) rows[r] = reverse_blocks ? first + end - 1 - r : r;
    }
    sort_by_one_key(*keys.front().column, rows, !keys.front().ascending);
    return rows;
  }
  std::vector<std::vector<uint64_t>> sorted(blocks);
  for (uint64_t b = 0; b < blocks; ++b) {
    std::vector<uint64_t>& rows = sorted[b];
    rows.resize(std::min(n, (b + 1) * block_rows) - b * block_rows);
    std::iota(rows.begin(), rows.end(), b * block_rows);
    sort_block(keys, radix, rows);
  }
  if (blocks < 2) return blocks == 0 ? std::vector<uint64_t>{} : std::move(sorted.front());
  // Each block's first-key cells in its sorted order, so that the merge
  // reads every block front to back.
  const KeyColumn& first_key = *keys.front().column;
  std::vector<std::vector<KeyColumn::Cell>> cells(blocks);
  for (uint64_t b = 0; b < blocks; ++b) {
    cells[b].reserve(sorted[b].size());
    for (uint64_t row : sorted[b]) cells[b].push_back(first_key.cell(row));
    std::vector<uint64_t>().swap(sorted[b]);
  }
  std::vector<size_t> cursor(blocks, 0);
  // A heap entry is a block with the first key of its current row; the
  // greater entry holds the row that comes next, the lower block first among
  // equal rows.
  struct Entry {
    const KeyColumn::Cell* first;
    uint64_t block;
  };
  const bool first_ascending = keys.front().ascending;
  const std::span<const SortKey> other_keys = keys.subspan(1);
  auto compare = [&](const Entry& a, const Entry& b) {
    std::weak_ordering c = first_ascending ? first_key.compare_cells(*a.first, *b.first)
                                           : first_key.compare_cells(*b.first, *a.first);
    if (c == 0 && !other_keys.empty()) c = compare_rows(other_keys, a.first->row, b.first->row);
    if (c != 0) return 0 <=> c;
    return order_of(b.block, a.block);
  };
  BinaryMaxHeap<Entry, decltype(compare)> heap(compare, blocks + 1);
  for (uint64_t b = 0; b < blocks; ++b) heap.push({&cells[b][0], b});
  std::vector<uint64_t> out;
  out.reserve(n);
  while (!heap.empty()) {
    const uint64_t b = heap.pop().block;
    out.push_back(cells[b][cursor[b]++].row);
    if (cursor[b] < cells[b].size()) heap.push({&cells[b][cursor[b]], b});
  }
  return out;
}

}  // namespace ruvo::processor
