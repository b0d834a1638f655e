// Primary-key access through the storage manager beside standard containers
// on the same 1M Int64 keys (inserted in random order, rows 0..1M-1):
//
//   BM_PkLookup/0   StorageManager: the table's read guard by name, then
//                   art_range_scan(key, key, limit 1), per lookup
//   BM_PkLookup/1   std::unordered_map<int64_t, uint64_t>::find
//   BM_PkLookup/2   StorageManager: the read guard, then the key map
//                   (NodeTable::find_key, by the key's display text)
//   BM_RangeScan/0  art_range_scan of 1% of the keys (10,000) from a random
//                   key, through the storage manager
//   BM_RangeScan/1  std::map<int64_t, uint64_t> lower_bound + 10,000 steps
//
// The closing table gives items/s and the ratio ruvo / peer (> 1: ruvo ahead).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

#include "storage/table/storage_manager.h"

namespace {

using namespace ruvo;
using namespace ruvo::storage;

constexpr int64_t kKeys = 1'000'000;
constexpr int64_t kScanLength = kKeys / 100;
constexpr size_t kLookupsPerPass = 100'000;
constexpr size_t kScansPerPass = 20;

struct Fixture {
  StorageManager sm;
  std::unordered_map<int64_t, uint64_t> hash;
  std::map<int64_t, uint64_t> ordered;
  std::vector<int64_t> probes;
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
    }
    for (size_t i = 0; i < kLookupsPerPass; ++i) probes.push_back(keys[rng() % keys.size()]);
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

struct Figures {
  double rate[3][2] = {};  // [ART lookup, range scan, key-map lookup][ruvo, peer]
  ~Figures() {
    const char* names[] = {"PK lookup ART", "range scan 1%", "PK lookup map"};
    rate[2][1] = rate[0][1];
    std::printf("\n%-15s %16s %16s %8s\n", "items/s", "ruvo", "peer", "ratio");
    for (int b = 0; b < 3; ++b) {
      if (rate[b][0] > 0 && rate[b][1] > 0) {
        std::printf("%-15s %16.0f %16.0f %8.2f\n", names[b], rate[b][0], rate[b][1],
                    rate[b][0] / rate[b][1]);
      }
    }
  }
};
Figures figures;

double seconds_since(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void BM_PkLookup(benchmark::State& state) {
  const Fixture& f = fixture();
  const bool peer = state.range(0) == 1;
  uint64_t sum = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    for (int64_t key : f.probes) {
      if (peer) {
        sum += f.hash.find(key)->second;
      } else if (state.range(0) == 2) {
        auto table = f.sm.node_table_by_name("Person");
        sum += *(*table)->find_key(Value::make_int64(key));
      } else {
        auto table = f.sm.node_table_by_name("Person");
        const Value probe = Value::make_int64(key);
        sum += (*table)->art_range_scan(probe, true, probe, true, 1).front();
      }
    }
    seconds += seconds_since(begin);
  }
  benchmark::DoNotOptimize(sum);
  const double items = static_cast<double>(state.iterations() * kLookupsPerPass);
  state.SetItemsProcessed(static_cast<int64_t>(items));
  figures.rate[state.range(0) == 2 ? 2 : 0][peer ? 1 : 0] = items / seconds;
}
BENCHMARK(BM_PkLookup)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_RangeScan(benchmark::State& state) {
  const Fixture& f = fixture();
  const bool peer = state.range(0) == 1;
  std::mt19937_64 rng(3);
  uint64_t sum = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    for (size_t s = 0; s < kScansPerPass; ++s) {
      const int64_t low = static_cast<int64_t>(rng() % (kKeys - kScanLength)) * 3;
      const int64_t high = low + (kScanLength - 1) * 3;
      if (peer) {
        for (auto it = f.ordered.lower_bound(low); it != f.ordered.end() && it->first <= high;
             ++it) {
          sum += it->second;
        }
      } else {
        auto table = f.sm.node_table_by_name("Person");
        const auto rows = (*table)->art_range_scan(Value::make_int64(low), true,
                                                   Value::make_int64(high), true, UINT64_MAX);
        if (rows.size() != static_cast<size_t>(kScanLength)) std::abort();
        for (uint64_t r : rows) sum += r;
      }
    }
    seconds += seconds_since(begin);
  }
  benchmark::DoNotOptimize(sum);
  const double items = static_cast<double>(state.iterations() * kScansPerPass * kScanLength);
  state.SetItemsProcessed(static_cast<int64_t>(items));
  figures.rate[1][peer ? 1 : 0] = items / seconds;
}
BENCHMARK(BM_RangeScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
