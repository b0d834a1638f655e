// Primary-key access through the storage manager beside standard containers
// on the same 1M Int64 keys (i * 3, inserted in random order, rows 0..1M-1),
// timed as interleaved rounds (CPU-time medians, bench/cpp/interleaved_rounds.h):
//
//   PK lookup, key map   StorageManager: the table's read guard by name, then
//                        NodeTable::find_key, per lookup; peer
//                        std::unordered_map<int64_t, uint64_t>::find
//   PK lookup, one guard the same lookups under one read guard, and
//   table guard alone    the read guard by name alone per lookup: the two
//                        parts of the line above apart; same peer
//   PK lookup, batched   StorageManager::find_node_keys: one read guard per
//                        2,048 keys (a vector of keys as a query step holds
//                        them), the key Values built outside the timed part;
//                        same peer
//   PK lookup, ART       the read guard, then art_range_scan(key, key, 1);
//                        same peer
//   range scan 1%        art_range_scan of 10,000 consecutive keys from a
//                        random key through the storage manager; peer
//                        absl::btree_map (when libabsl-dev is installed) and
//                        std::map: lower_bound, then 10,000 steps
//
// The closing table gives the medians and the ratio peer time / ruvo time
// (> 1: ruvo ahead).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <span>
#include <unordered_map>
#include <vector>

#if defined(RUVO_HAVE_ABSL)
#include <absl/container/btree_map.h>
#endif

#include "interleaved_rounds.h"
#include "storage/table/storage_manager.h"

namespace {

using namespace ruvo;
using namespace ruvo::storage;
using ruvo::bench::InterleavedRounds;
using ruvo::bench::print_ratio;

constexpr int64_t kKeys = 1'000'000;
constexpr int64_t kScanLength = kKeys / 100;
constexpr size_t kLookups = 1'000'000;
constexpr size_t kScans = 50;
constexpr int kRounds = 5;

struct Fixture {
  StorageManager sm;
  std::unordered_map<int64_t, uint64_t> hash;
  std::map<int64_t, uint64_t> ordered;
#if defined(RUVO_HAVE_ABSL)
  absl::btree_map<int64_t, uint64_t> btree;
#endif
  std::vector<int64_t> probes;
  std::vector<Value> probe_values;
  std::vector<int64_t> scan_starts;
  Fixture() {
    std::vector<int64_t> keys(kKeys);
    for (int64_t i = 0; i < kKeys; ++i) keys[static_cast<size_t>(i)] = i * 3;
    std::mt19937_64 rng(7);
    std::shuffle(keys.begin(), keys.end(), rng);
    sm.create_node_table("Person",
                         {{"id", true, CompressionType::Uncompressed, LogicalType::Int64}});
    std::vector<std::vector<Value>> rows;
    for (int64_t k : keys) rows.push_back({Value::make_int64(k)});
    {
      auto table = sm.node_table_by_name_mut("Person");
      if (!(*table)->insert_batch(std::move(rows), false, 0).ok()) std::abort();
    }
    if (!sm.build_art_index("Person", "Person_pk_idx").ok()) std::abort();
    for (size_t row = 0; row < keys.size(); ++row) {
      hash.emplace(keys[row], row);
      ordered.emplace(keys[row], row);
#if defined(RUVO_HAVE_ABSL)
      btree.emplace(keys[row], row);
#endif
    }
    for (size_t i = 0; i < kLookups; ++i) probes.push_back(keys[rng() % keys.size()]);
    for (int64_t key : probes) probe_values.push_back(Value::make_int64(key));
    for (size_t i = 0; i < kScans; ++i) {
      scan_starts.push_back(static_cast<int64_t>(rng() % (kKeys - kScanLength)) * 3);
    }
  }
};

uint64_t sink = 0;

template <typename Ordered>
uint64_t scan_ordered(const Ordered& map, const std::vector<int64_t>& starts) {
  uint64_t sum = 0;
  for (int64_t low : starts) {
    const int64_t high = low + (kScanLength - 1) * 3;
    for (auto it = map.lower_bound(low); it != map.end() && it->first <= high; ++it) {
      sum += it->second;
    }
  }
  return sum;
}

void BM_PrimaryKeyAccess(benchmark::State& state) {
  const Fixture f;
  for (auto _ : state) {
    InterleavedRounds r;
    r.add("map", [&] {
      for (int64_t key : f.probes) {
        auto table = f.sm.node_table_by_name("Person");
        sink += *(*table)->find_key(Value::make_int64(key));
      }
    });
    r.add("batched", [&] {
      constexpr size_t kBatch = 2048;
      std::vector<std::optional<uint64_t>> rows(kBatch);
      const std::span<const Value> all(f.probe_values);
      for (size_t at = 0; at < all.size(); at += kBatch) {
        const size_t n = std::min(kBatch, all.size() - at);
        if (!f.sm.find_node_keys("Person", all.subspan(at, n), std::span(rows).first(n))) {
          std::abort();
        }
        for (size_t i = 0; i < n; ++i) sink += *rows[i];
      }
    });
    r.add("guard only", [&] {
      for (int64_t key : f.probes) {
        auto table = f.sm.node_table_by_name("Person");
        sink += static_cast<uint64_t>(key) + (*table)->num_rows();
      }
    });
    r.add("find only", [&] {
      auto table = f.sm.node_table_by_name("Person");
      for (int64_t key : f.probes) sink += *(*table)->find_key(Value::make_int64(key));
    });
    r.add("unordered_map", [&] {
      for (int64_t key : f.probes) sink += f.hash.find(key)->second;
    });
    r.add("art", [&] {
      for (int64_t key : f.probes) {
        auto table = f.sm.node_table_by_name("Person");
        const Value probe = Value::make_int64(key);
        sink += (*table)->art_range_scan(probe, true, probe, true, 1).front();
      }
    });
    r.add("art scan", [&] {
      for (int64_t low : f.scan_starts) {
        auto table = f.sm.node_table_by_name("Person");
        const auto rows = (*table)->art_range_scan(
            Value::make_int64(low), true, Value::make_int64(low + (kScanLength - 1) * 3), true,
            UINT64_MAX);
        if (rows.size() != static_cast<size_t>(kScanLength)) std::abort();
        for (uint64_t row : rows) sink += row;
      }
    });
    r.add("std::map scan", [&] { sink += scan_ordered(f.ordered, f.scan_starts); });
#if defined(RUVO_HAVE_ABSL)
    r.add("btree scan", [&] { sink += scan_ordered(f.btree, f.scan_starts); });
#endif
    r.run(kRounds);
    ruvo::bench::print_ratio_header(kRounds);
    print_ratio("PK lookup, key map vs unordered_map", r.median("map"), r.median("unordered_map"));
    print_ratio("PK lookup, one guard vs unordered_map", r.median("find only"),
                r.median("unordered_map"));
    print_ratio("table guard by name alone vs unordered_map", r.median("guard only"),
                r.median("unordered_map"));
    print_ratio("PK lookup, batched vs unordered_map", r.median("batched"),
                r.median("unordered_map"));
    print_ratio("PK lookup, ART vs unordered_map", r.median("art"), r.median("unordered_map"));
    print_ratio("range scan 1% vs absl::btree_map", r.median("art scan"), r.median("btree scan"));
    print_ratio("range scan 1% vs std::map", r.median("art scan"), r.median("std::map scan"));
    std::printf("(%zu lookups, %zu scans of %lld keys per round)\n", kLookups, kScans,
                static_cast<long long>(kScanLength));
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_PrimaryKeyAccess)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
