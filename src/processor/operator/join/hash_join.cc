#include "processor/operator/join/hash_join.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>

#include "common/task_system.h"
#include "function/value_order.h"
#include "processor/execution_error.h"
#include "processor/operator/join/join_output.h"
#include "processor/operator/join/row_key_index.h"

namespace ruvo::processor {
namespace {

struct RowRef {
  uint64_t chunk;
  uint64_t row;
};
using JoinTable = std::unordered_map<uint64_t, std::vector<RowRef>>;

uint64_t mix(uint64_t h, uint64_t word) {
  h ^= word + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ULL;
  return h ^ (h >> 29);
}

bool is_integer(PhysicalType t) { return t == PhysicalType::Int64 || t == PhysicalType::Int32; }

std::optional<int64_t> integer_cell(const DataChunk& chunk, size_t column, uint64_t row) {
  if (chunk.column_types()[column] == PhysicalType::Int32) {
    if (auto v = chunk.get_i32(column, row)) return static_cast<int64_t>(*v);
    return std::nullopt;
  }
  return chunk.get_i64(column, row);
}

// One cell's hash word; absent for a missing, null or NaN cell. Numbers of
// every kind hash by their binary64 form, so that the keys "=" finds equal
// (Int64 1 and Double 1.0) meet.
std::optional<uint64_t> cell_hash(const DataChunk& chunk, size_t column, uint64_t row) {
  if (column >= chunk.num_columns() || column >= chunk.column_types().size()) return std::nullopt;
  const PhysicalType type = chunk.column_types()[column];
  if (is_integer(type)) {
    auto v = integer_cell(chunk, column, row);
    if (!v) return std::nullopt;
    return number_key_hash(static_cast<double>(*v));
  }
  if (type == PhysicalType::Double) {
    auto v = chunk.get_f64(column, row);
    if (!v || std::isnan(*v)) return std::nullopt;
    return number_key_hash(*v);
  }
  if (type == PhysicalType::String) {
    auto v = chunk.get_str(column, row);
    if (!v) return std::nullopt;
    return std::hash<std::string_view>{}(*v);
  }
  std::optional<Value> v = chunk.get_value(column, row);
  if (!v || v->is_null()) return std::nullopt;
  if (v->kind() == ValueKind::Double && std::isnan(v->as_double())) return std::nullopt;
  if (v->kind() == ValueKind::Float && std::isnan(v->as_float())) return std::nullopt;
  return key_cell_hash(*v);
}

bool cells_equal(const DataChunk& a, size_t ca, uint64_t ra, const DataChunk& b, size_t cb,
                 uint64_t rb) {
  const PhysicalType ta = a.column_types()[ca];
  const PhysicalType tb = b.column_types()[cb];
  if (is_integer(ta) && is_integer(tb)) {
    auto x = integer_cell(a, ca, ra);
    auto y = integer_cell(b, cb, rb);
    return x && y && *x == *y;
  }
  if (ta == PhysicalType::Double && tb == PhysicalType::Double) {
    auto x = a.get_f64(ca, ra);
    auto y = b.get_f64(cb, rb);
    return x && y && *x == *y;
  }
  if (ta == PhysicalType::String && tb == PhysicalType::String) {
    auto x = a.get_str(ca, ra);
    auto y = b.get_str(cb, rb);
    return x && y && *x == *y;
  }
  auto x = a.get_value(ca, ra);
  auto y = b.get_value(cb, rb);
  return x && y && values_match(*x, *y);
}

void enter_chunk(JoinTable& table, const DataChunk& chunk, uint64_t chunk_number,
                 const std::vector<size_t>& keys) {
  for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
    const std::optional<uint64_t> h = key_hash(chunk, keys, row);
    if (!h) continue;
    auto [it, fresh] = table.try_emplace(*h);
    if (fresh) it->second.reserve(4);
    it->second.push_back({chunk_number, row});
  }
}

Result<JoinTable, ExecutionError> build_table(const PreparedJoin& p,
                                              const std::vector<size_t>& keys,
                                              uint64_t build_rows) {
  JoinTable table;
  table.reserve(build_rows * 4 / 3);
  if (build_rows <= kParallelBuildRows) {
    for (size_t c = 0; c < p.build_chunks.size(); ++c) {
      enter_chunk(table, p.build_chunks[c], c, keys);
    }
    return table;
  }
  std::vector<JoinTable> per_chunk(p.build_chunks.size());
  auto built = parallel_for(p.build_chunks.size(), 1, [&](size_t begin, size_t end) {
    for (size_t c = begin; c < end; ++c) {
      per_chunk[c].reserve(p.build_chunks[c].num_rows() * 4 / 3);
      enter_chunk(per_chunk[c], p.build_chunks[c], c, keys);
    }
  });
  if (!built) return make_unexpected(ExecutionError::other(built.error()));
  for (JoinTable& part : per_chunk) {
    for (auto& [h, rows] : part) {
      auto [it, fresh] = table.try_emplace(h);
      if (fresh) {
        it->second = std::move(rows);
      } else {
        it->second.insert(it->second.end(), rows.begin(), rows.end());
      }
    }
  }
  return table;
}

std::vector<uint64_t> chunk_offsets(const std::vector<DataChunk>& chunks) {
  std::vector<uint64_t> out;
  uint64_t at = 0;
  for (const DataChunk& chunk : chunks) {
    out.push_back(at);
    at += chunk.num_rows();
  }
  return out;
}

// The integer key cells of one side: each row holding an Int64 or Int32
// key with its position across the side's chunks, in row order. Absent
// when some chunk keys on a column of another type. While no row lacks a
// key, the positions are the indices and are not stored. The keys of a
// side of one chunk, Int64 without nulls, are read in place.
struct IntegerKeys {
  std::vector<int64_t> owned;
  std::span<const int64_t> in_place;
  bool borrowed = false;
  std::vector<uint64_t> positions;
  bool dense = true;

  std::span<const int64_t> keys() const {
    return borrowed ? in_place : std::span<const int64_t>(owned);
  }
  uint64_t position(size_t i) const { return dense ? i : positions[i]; }
  void skip_row() {
    if (!dense) return;
    dense = false;
    positions.resize(owned.size());
    for (size_t i = 0; i < owned.size(); ++i) positions[i] = i;
  }
  void add(int64_t key, uint64_t at) {
    owned.push_back(key);
    if (!dense) positions.push_back(at);
  }
};

std::optional<IntegerKeys> integer_keys(const std::vector<DataChunk>& chunks, size_t column) {
  IntegerKeys out;
  if (chunks.size() == 1 && column < chunks[0].num_columns() &&
      column < chunks[0].column_types().size() &&
      chunks[0].column_types()[column] == PhysicalType::Int64) {
    const std::shared_ptr<arrow::Array>& array = chunks[0].column(column);
    if (array != nullptr && array->type_id() == arrow::Type::INT64 && array->null_count() == 0 &&
        static_cast<uint64_t>(array->length()) == chunks[0].num_rows()) {
      out.in_place = std::span<const int64_t>(
          static_cast<const arrow::Int64Array&>(*array).raw_values(), chunks[0].num_rows());
      out.borrowed = true;
      return out;
    }
  }
  uint64_t base = 0;
  for (const DataChunk& chunk : chunks) {
    const uint64_t rows = chunk.num_rows();
    if (column < chunk.num_columns() && column < chunk.column_types().size() && rows > 0) {
      const std::shared_ptr<arrow::Array>& array = chunk.column(column);
      if (array == nullptr) return std::nullopt;
      const uint64_t n = std::min<uint64_t>(rows, static_cast<uint64_t>(array->length()));
      const auto append = [&](const auto& typed) {
        const auto* values = typed.raw_values();
        if (typed.null_count() == 0 && out.dense && n == rows) {
          out.owned.insert(out.owned.end(), values, values + n);
          return;
        }
        for (uint64_t r = 0; r < n; ++r) {
          if (typed.IsNull(static_cast<int64_t>(r))) {
            out.skip_row();
            continue;
          }
          out.add(static_cast<int64_t>(values[r]), base + r);
        }
        if (n < rows) out.skip_row();
      };
      const PhysicalType type = chunk.column_types()[column];
      if (type == PhysicalType::Int64 && array->type_id() == arrow::Type::INT64) {
        append(static_cast<const arrow::Int64Array&>(*array));
      } else if (type == PhysicalType::Int32 && array->type_id() == arrow::Type::INT32) {
        append(static_cast<const arrow::Int32Array&>(*array));
      } else {
        return std::nullopt;
      }
    } else if (rows > 0) {
      out.skip_row();
    }
    base += rows;
  }
  return out;
}

// The pairs of the integer join: each pair's positions on the two sides,
// or only their count.
struct PairPositions {
  std::vector<uint64_t> build;
  std::vector<uint64_t> probe;

  void reserve(size_t n) {
    build.reserve(n);
    probe.reserve(n);
  }
  void add(uint64_t b, uint64_t p) {
    build.push_back(b);
    probe.push_back(p);
  }
};
struct PairCount {
  uint64_t count = 0;

  void reserve(size_t) {}
  void add(uint64_t, uint64_t) { ++count; }
};

// The build keys of a join on one integer key pair, chained by bucket: an
// open table of the first row of each bucket, and per row its key, the next
// row of its bucket and its position, side by side so that one visit from
// memory gives all three. Each chain runs in build order.
class IntegerTable {
 public:
  explicit IntegerTable(const IntegerKeys& build) {
    const std::span<const int64_t> keys = build.keys();
    const size_t n = keys.size();
    shift_ = 64 - static_cast<int>(std::max<size_t>(1, std::bit_width(n * 2)));
    heads_.assign(size_t{1} << (64 - shift_), kEnd);
    rows_ = std::make_unique_for_overwrite<Row[]>(n);
    // Entered last to first, so that each chain runs in build order.
    for (size_t i = n; i-- > 0;) {
      if (i >= kAhead) __builtin_prefetch(&heads_[bucket(keys[i - kAhead])], 1);
      uint32_t& head = heads_[bucket(keys[i])];
      rows_[i] = {keys[i], head, static_cast<uint32_t>(build.position(i))};
      head = static_cast<uint32_t>(i);
    }
  }

  // Adds to `pairs` each build row matching the probe keys [begin, end),
  // in probe order, each key's rows in build order.
  template <typename Pairs>
  void probe(const IntegerKeys& probe, size_t begin, size_t end, Pairs& pairs) const {
    const std::span<const int64_t> keys = probe.keys();
    pairs.reserve(end - begin);
    for (size_t q = begin; q < end; ++q) {
      if (q + kAhead < end) __builtin_prefetch(&heads_[bucket(keys[q + kAhead])]);
      if (q + kAhead / 2 < end) {
        if (const uint32_t first = heads_[bucket(keys[q + kAhead / 2])]; first != kEnd) {
          __builtin_prefetch(&rows_[first]);
        }
      }
      const int64_t key = keys[q];
      for (uint32_t i = heads_[bucket(key)]; i != kEnd; i = rows_[i].next) {
        if (rows_[i].key == key) pairs.add(rows_[i].position, probe.position(q));
      }
    }
  }

 private:
  struct Row {
    int64_t key;
    uint32_t next;
    uint32_t position;
  };
  static constexpr uint32_t kEnd = UINT32_MAX;
  // The buckets and chains are met at random: each is asked from memory a
  // few keys ahead of its use (the head's bucket, then the chain's first
  // row), so that the waits of successive keys overlap.
  static constexpr size_t kAhead = 16;

  size_t bucket(int64_t key) const {
    return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9e3779b97f4a7c15ULL) >> shift_);
  }

  int shift_ = 0;
  std::vector<uint32_t> heads_;
  std::unique_ptr<Row[]> rows_;
};

// Probe rows looked up by one worker of the integer join.
constexpr size_t kProbePieceRows = size_t{1} << 16;

// The pairs of each piece of the probe rows, looked up on the data-parallel
// pool; one piece of all of them when they make one piece or the pool fails.
template <typename Pairs>
std::vector<Pairs> probed_pieces(const IntegerTable& table, const IntegerKeys& probe) {
  const size_t m = probe.keys().size();
  const size_t pieces = (m + kProbePieceRows - 1) / kProbePieceRows;
  if (pieces >= 2) {
    std::vector<Pairs> out(pieces);
    auto probed = parallel_for(pieces, 1, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        table.probe(probe, i * kProbePieceRows, std::min(m, (i + 1) * kProbePieceRows), out[i]);
      }
    });
    if (probed) return out;
  }
  std::vector<Pairs> out(1);
  table.probe(probe, 0, m, out[0]);
  return out;
}

// A join on one integer key pair: the pairs the general path gives, in the
// same order, the pieces' pairs laid end to end in piece order.
void join_integer_keys(const IntegerKeys& build, const IntegerKeys& probe,
                       std::vector<uint64_t>& build_positions,
                       std::vector<uint64_t>& probe_positions) {
  const std::vector<PairPositions> pieces =
      probed_pieces<PairPositions>(IntegerTable(build), probe);
  std::vector<size_t> at(pieces.size() + 1, 0);
  for (size_t i = 0; i < pieces.size(); ++i) at[i + 1] = at[i] + pieces[i].build.size();
  build_positions.resize(at.back());
  probe_positions.resize(at.back());
  const auto lay = [&](size_t i) {
    std::copy(pieces[i].build.begin(), pieces[i].build.end(), build_positions.begin() + at[i]);
    std::copy(pieces[i].probe.begin(), pieces[i].probe.end(), probe_positions.begin() + at[i]);
  };
  auto laid = parallel_for(pieces.size(), 1, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) lay(i);
  });
  if (!laid) {
    for (size_t i = 0; i < pieces.size(); ++i) lay(i);
  }
}

// Runs body(begin, end) over [0, n) on the data-parallel pool, or all at
// once here when the pool fails (body then runs again over parts it may
// have done: it sets what it writes afresh).
void on_pool(size_t n, const std::function<void(size_t, size_t)>& body) {
  if (n >= 2 && parallel_for(n, 1, body).ok()) return;
  body(0, n);
}

// A count of pairs over more build keys than one partition holds cuts the
// keys of both sides into 2^k partitions by the top bits of their hashes
// and counts partition by partition, side by side on the pool, each
// partition's table within a core's cache.
constexpr size_t kKeysPerPartition = size_t{1} << 14;
// Keys cut by one worker.
constexpr size_t kCutBlockKeys = size_t{1} << 16;

uint64_t integer_hash(int64_t key) { return static_cast<uint64_t>(key) * 0x9e3779b97f4a7c15ULL; }

// Keys cut into 2^bits partitions: partition p at keys[starts[p],
// starts[p + 1]).
struct Partitions {
  std::unique_ptr<int64_t[]> keys;
  std::vector<size_t> starts;

  std::span<const int64_t> partition(size_t p) const {
    return {keys.get() + starts[p], starts[p + 1] - starts[p]};
  }
};

Partitions partitioned(std::span<const int64_t> keys, int bits) {
  const size_t parts = size_t{1} << bits;
  const size_t blocks = std::max<size_t>(1, (keys.size() + kCutBlockKeys - 1) / kCutBlockKeys);
  const auto part = [bits](int64_t key) {
    return static_cast<size_t>(integer_hash(key) >> (64 - bits));
  };
  const auto block_end = [&](size_t b) { return std::min(keys.size(), (b + 1) * kCutBlockKeys); };
  // Each block's keys per partition, then where its keys of each partition
  // go: after the earlier partitions and the partition's keys of earlier
  // blocks.
  std::vector<size_t> at(blocks * parts);
  on_pool(blocks, [&](size_t begin, size_t end) {
    for (size_t b = begin; b < end; ++b) {
      size_t* counts = &at[b * parts];
      std::fill(counts, counts + parts, size_t{0});
      for (size_t i = b * kCutBlockKeys; i < block_end(b); ++i) ++counts[part(keys[i])];
    }
  });
  Partitions out{std::make_unique_for_overwrite<int64_t[]>(keys.size()),
                 std::vector<size_t>(parts + 1)};
  size_t total = 0;
  for (size_t p = 0; p < parts; ++p) {
    out.starts[p] = total;
    for (size_t b = 0; b < blocks; ++b) total += std::exchange(at[b * parts + p], total);
  }
  out.starts[parts] = total;
  int64_t* const cut = out.keys.get();
  on_pool(blocks, [&](size_t begin, size_t end) {
    std::vector<size_t> next(parts);
    for (size_t b = begin; b < end; ++b) {
      std::copy_n(at.begin() + static_cast<std::ptrdiff_t>(b * parts), parts, next.begin());
      for (size_t i = b * kCutBlockKeys; i < block_end(b); ++i) {
        const int64_t key = keys[i];
        cut[next[part(key)]++] = key;
      }
    }
  });
  return out;
}

// The pairs of equal keys of one partition of each side, with `heads` and
// `next` as room for the table; the partition's keys share their top
// `bits` hash bits, the bits below pick the bucket.
uint64_t count_partition(std::span<const int64_t> build, std::span<const int64_t> probe, int bits,
                         std::vector<uint32_t>& heads, std::vector<uint32_t>& next) {
  constexpr uint32_t kEnd = UINT32_MAX;
  if (build.empty() || probe.empty()) return 0;
  const int width = static_cast<int>(std::bit_width(build.size() * 2));
  const auto bucket = [&](int64_t key) {
    return static_cast<size_t>((integer_hash(key) << bits) >> (64 - width));
  };
  heads.assign(size_t{1} << width, kEnd);
  next.resize(build.size());
  for (size_t i = 0; i < build.size(); ++i) {
    uint32_t& head = heads[bucket(build[i])];
    next[i] = head;
    head = static_cast<uint32_t>(i);
  }
  uint64_t count = 0;
  for (const int64_t key : probe) {
    for (uint32_t i = heads[bucket(key)]; i != kEnd; i = next[i]) count += build[i] == key;
  }
  return count;
}

// The number of pairs of a join on one integer key pair. The count is the
// same either way round, so the smaller side is the one tabled.
uint64_t count_integer_pairs(const IntegerKeys& build, const IntegerKeys& probe) {
  const bool swap = probe.keys().size() < build.keys().size();
  const IntegerKeys& tabled = swap ? probe : build;
  const IntegerKeys& looked_up = swap ? build : probe;
  const size_t parts =
      std::bit_ceil((tabled.keys().size() + kKeysPerPartition - 1) / kKeysPerPartition);
  const int bits = std::min(10, std::countr_zero(std::max<size_t>(parts, 1)));
  uint64_t count = 0;
  if (bits == 0) {
    for (const PairCount& piece : probed_pieces<PairCount>(IntegerTable(tabled), looked_up)) {
      count += piece.count;
    }
    return count;
  }
  const Partitions build_cut = partitioned(tabled.keys(), bits);
  const Partitions probe_cut = partitioned(looked_up.keys(), bits);
  std::vector<uint64_t> counts(size_t{1} << bits);
  on_pool(counts.size(), [&](size_t begin, size_t end) {
    std::vector<uint32_t> heads;
    std::vector<uint32_t> next;
    for (size_t p = begin; p < end; ++p) {
      counts[p] =
          count_partition(build_cut.partition(p), probe_cut.partition(p), bits, heads, next);
    }
  });
  for (const uint64_t c : counts) count += c;
  return count;
}

// The joined rows when only their count is read: one chunk without columns.
std::vector<DataChunk> counted_rows(uint64_t count) {
  std::vector<DataChunk> out;
  if (count > 0) out.push_back(DataChunk({}, {}, count));
  return out;
}

}  // namespace

std::optional<uint64_t> key_hash(const DataChunk& chunk, const std::vector<size_t>& key_columns,
                                 uint64_t row) {
  uint64_t h = 0x243f6a8885a308d3ULL;
  for (size_t column : key_columns) {
    const std::optional<uint64_t> word = cell_hash(chunk, column, row);
    if (!word) return std::nullopt;
    h = mix(h, *word);
  }
  return h;
}

ChunksResult hash_join(const PreparedJoin& p) {
  if (p.build_chunks.empty() || p.probe_chunks.empty()) return std::vector<DataChunk>{};
  const std::vector<size_t> no_keys{0};
  const std::vector<size_t>& bk = p.build_key_columns.empty() ? no_keys : p.build_key_columns;
  const std::vector<size_t>& pk = p.probe_key_columns.empty() ? no_keys : p.probe_key_columns;
  uint64_t build_rows = 0;
  for (const DataChunk& chunk : p.build_chunks) build_rows += chunk.num_rows();
  std::vector<uint64_t> build_positions;
  std::vector<uint64_t> probe_positions;
  if (bk.size() == 1 && pk.size() == 1 && build_rows < UINT32_MAX) {
    std::optional<IntegerKeys> build = integer_keys(p.build_chunks, bk[0]);
    std::optional<IntegerKeys> probe = build ? integer_keys(p.probe_chunks, pk[0]) : std::nullopt;
    if (probe) {
      if (p.rows_only) return counted_rows(count_integer_pairs(*build, *probe));
      join_integer_keys(*build, *probe, build_positions, probe_positions);
      if (build_positions.empty()) return std::vector<DataChunk>{};
      return paired_rows(p.build_chunks, build_positions, p.probe_chunks, probe_positions,
                         p.build_kept, p.probe_kept);
    }
  }
  RUVO_ASSIGN_OR_RETURN(JoinTable table, build_table(p, bk, build_rows));

  const std::vector<uint64_t> build_offsets = chunk_offsets(p.build_chunks);
  const std::vector<uint64_t> probe_offsets = chunk_offsets(p.probe_chunks);
  const size_t pairs = std::min(bk.size(), pk.size());
  for (size_t pc = 0; pc < p.probe_chunks.size() && !table.empty(); ++pc) {
    const DataChunk& probe = p.probe_chunks[pc];
    for (uint64_t q = 0; q < probe.num_rows(); ++q) {
      const std::optional<uint64_t> h = key_hash(probe, pk, q);
      if (!h) continue;
      const auto it = table.find(*h);
      if (it == table.end()) continue;
      for (const RowRef& ref : it->second) {
        const DataChunk& build = p.build_chunks[ref.chunk];
        bool equal = true;
        for (size_t k = 0; k < pairs && equal; ++k) {
          equal = cells_equal(build, bk[k], ref.row, probe, pk[k], q);
        }
        if (!equal) continue;
        build_positions.push_back(build_offsets[ref.chunk] + ref.row);
        probe_positions.push_back(probe_offsets[pc] + q);
      }
    }
  }
  if (build_positions.empty()) return std::vector<DataChunk>{};
  if (p.rows_only) return counted_rows(build_positions.size());
  return paired_rows(p.build_chunks, build_positions, p.probe_chunks, probe_positions, p.build_kept,
                     p.probe_kept);
}

}  // namespace ruvo::processor
