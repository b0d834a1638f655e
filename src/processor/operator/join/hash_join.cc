#include "processor/operator/join/hash_join.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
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
// key, the positions are the indices and are not stored.
struct IntegerKeys {
  std::vector<int64_t> keys;
  std::vector<uint64_t> positions;
  bool dense = true;

  uint64_t position(size_t i) const { return dense ? i : positions[i]; }
  void skip_row() {
    if (!dense) return;
    dense = false;
    positions.resize(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) positions[i] = i;
  }
  void add(int64_t key, uint64_t at) {
    keys.push_back(key);
    if (!dense) positions.push_back(at);
  }
};

std::optional<IntegerKeys> integer_keys(const std::vector<DataChunk>& chunks, size_t column) {
  IntegerKeys out;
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
          out.keys.insert(out.keys.end(), values, values + n);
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

// Probe rows looked up by one worker of the integer join.
constexpr size_t kProbePieceRows = size_t{1} << 16;

// A join on one integer key pair: the build keys chained by bucket in an
// open table of indices, each chain in build order, probed in probe order.
// Gives the pairs the general path gives, in the same order.
void join_integer_keys(const IntegerKeys& build, const IntegerKeys& probe,
                       std::vector<uint64_t>& build_positions,
                       std::vector<uint64_t>& probe_positions) {
  constexpr uint32_t kEnd = UINT32_MAX;
  const size_t n = build.keys.size();
  const int shift = 64 - static_cast<int>(std::max<size_t>(1, std::bit_width(n * 2)));
  const auto bucket = [shift](int64_t key) {
    return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9e3779b97f4a7c15ULL) >> shift);
  };
  std::vector<uint32_t> heads(size_t{1} << (64 - shift), kEnd);
  std::vector<uint32_t> next(n, kEnd);
  // The buckets and chains are met at random: each is asked from memory a
  // few keys ahead of its use (the head's bucket, then the chain's first
  // key), so that the waits of successive keys overlap.
  constexpr size_t kAhead = 16;
  // Entered last to first, so that each chain runs in build order.
  for (size_t i = n; i-- > 0;) {
    if (i >= kAhead) __builtin_prefetch(&heads[bucket(build.keys[i - kAhead])], 1);
    uint32_t& head = heads[bucket(build.keys[i])];
    next[i] = head;
    head = static_cast<uint32_t>(i);
  }
  // The probe keys are looked up in pieces on the data-parallel pool, each
  // piece's pairs kept apart and then laid end to end in piece order.
  const size_t m = probe.keys.size();
  const auto probe_range = [&](size_t begin, size_t end, std::vector<uint64_t>& builds,
                               std::vector<uint64_t>& probes) {
    builds.reserve(end - begin);
    probes.reserve(end - begin);
    for (size_t q = begin; q < end; ++q) {
      if (q + kAhead < end) __builtin_prefetch(&heads[bucket(probe.keys[q + kAhead])]);
      if (q + kAhead / 2 < end) {
        if (const uint32_t first = heads[bucket(probe.keys[q + kAhead / 2])]; first != kEnd) {
          __builtin_prefetch(&build.keys[first]);
          if (!build.dense) __builtin_prefetch(&build.positions[first]);
        }
      }
      const int64_t key = probe.keys[q];
      for (uint32_t i = heads[bucket(key)]; i != kEnd; i = next[i]) {
        if (build.keys[i] != key) continue;
        builds.push_back(build.position(i));
        probes.push_back(probe.position(q));
      }
    }
  };
  const size_t pieces = (m + kProbePieceRows - 1) / kProbePieceRows;
  if (pieces < 2) {
    probe_range(0, m, build_positions, probe_positions);
    return;
  }
  std::vector<std::vector<uint64_t>> builds(pieces);
  std::vector<std::vector<uint64_t>> probes(pieces);
  auto probed = parallel_for(pieces, 1, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      probe_range(i * kProbePieceRows, std::min(m, (i + 1) * kProbePieceRows), builds[i],
                  probes[i]);
    }
  });
  if (!probed) {
    probe_range(0, m, build_positions, probe_positions);
    return;
  }
  std::vector<size_t> at(pieces + 1, 0);
  for (size_t i = 0; i < pieces; ++i) at[i + 1] = at[i] + builds[i].size();
  build_positions.resize(at[pieces]);
  probe_positions.resize(at[pieces]);
  const auto lay = [&](size_t i) {
    std::copy(builds[i].begin(), builds[i].end(), build_positions.begin() + at[i]);
    std::copy(probes[i].begin(), probes[i].end(), probe_positions.begin() + at[i]);
  };
  auto laid = parallel_for(pieces, 1, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) lay(i);
  });
  if (!laid) {
    for (size_t i = 0; i < pieces; ++i) lay(i);
  }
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

  return paired_rows(p.build_chunks, build_positions, p.probe_chunks, probe_positions, p.build_kept,
                     p.probe_kept);
}

}  // namespace ruvo::processor
