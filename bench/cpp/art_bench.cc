// The adaptive radix tree (ArtIndex) beside std::map and std::unordered_map
// on the same keys: 1M Int64 keys (random) and 1M 16-byte String keys
// (random lower-case letters).
//
//   BM_Insert     builds the whole structure (ART: each key encoded with
//                 IndexKey from its Value first)
//   BM_Lookup     point lookups of every key in random order (ART: the probe
//                 Value encoded first)
//   BM_Scan1pct   ordered scans of 1% of the keys (10,000) from a random
//                 key; std::unordered_map has no order, so it filters every
//                 entry into the range and sorts what it found
//
// Each benchmark runs for ART, std::map and std::unordered_map; at the end a
// table gives each figure in items/s with the ratios ART / peer (> 1: ART is
// ahead).
//
// BM_VersusBtree (when libabsl-dev is installed) sets ART beside
// absl::btree_map<int64_t, uint64_t> on the Int64 keys as interleaved rounds
// (CPU-time medians): building from all keys, point lookups of every key,
// and 20 scans of 1%.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#if defined(RUVO_HAVE_ABSL)
#include <absl/container/btree_map.h>
#endif

#include "interleaved_rounds.h"
#include "storage/index/art_index.h"
#include "storage/index/index_key.h"

namespace {

using ruvo::Value;
using ruvo::storage::ArtCursor;
using ruvo::storage::ArtIndex;
using ruvo::storage::IndexKey;

constexpr size_t kKeys = 1'000'000;
constexpr size_t kScanLength = kKeys / 100;
constexpr size_t kScansPerPass = 20;

enum Structure : int { kArt = 0, kMap = 1, kHash = 2 };
constexpr const char* kStructureNames[] = {"ART", "std::map", "std::unordered_map"};

// Items per second of each (benchmark, structure), measured around the
// timed loop, for the closing table.
struct Figures {
  std::map<std::string, double> rate[3];
  ~Figures() {
    std::printf("\n%-22s %14s %14s %14s %10s %10s\n", "items/s", kStructureNames[0],
                kStructureNames[1], kStructureNames[2], "ART/map", "ART/hash");
    for (const auto& [name, art] : rate[kArt]) {
      const double map = rate[kMap].count(name) ? rate[kMap].at(name) : 0;
      const double hash = rate[kHash].count(name) ? rate[kHash].at(name) : 0;
      std::printf("%-22s %14.0f %14.0f %14.0f %10.2f %10.2f\n", name.c_str(), art, map, hash,
                  map > 0 ? art / map : 0, hash > 0 ? art / hash : 0);
    }
  }
};
Figures figures;

class Timer {
 public:
  void start() { begin_ = std::chrono::steady_clock::now(); }
  void stop() {
    seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin_).count();
  }
  double seconds() const { return seconds_; }

 private:
  std::chrono::steady_clock::time_point begin_;
  double seconds_ = 0;
};

// Reports `per_pass` items per iteration and keeps the rate for the table.
void record(benchmark::State& state, int which, const std::string& name, size_t per_pass,
            const Timer& timer) {
  const double items = static_cast<double>(state.iterations()) * static_cast<double>(per_pass);
  state.SetItemsProcessed(static_cast<int64_t>(items));
  figures.rate[which][name] = items / timer.seconds();
}

// The keys of one kind: their Values (for ART) and plain C++ keys (for the
// standard containers), in insertion order, and a shuffled probe order.
template <typename K>
struct Keys {
  std::vector<Value> values;
  std::vector<K> plain;
  std::vector<size_t> probe_order;
};

Keys<int64_t> make_int_keys() {
  Keys<int64_t> k;
  std::mt19937_64 rng(1);
  for (size_t i = 0; i < kKeys; ++i) {
    const auto v = static_cast<int64_t>(rng());
    k.plain.push_back(v);
    k.values.push_back(Value::make_int64(v));
  }
  k.probe_order.resize(kKeys);
  for (size_t i = 0; i < kKeys; ++i) k.probe_order[i] = i;
  std::shuffle(k.probe_order.begin(), k.probe_order.end(), rng);
  return k;
}

Keys<std::string> make_string_keys() {
  Keys<std::string> k;
  std::mt19937_64 rng(2);
  for (size_t i = 0; i < kKeys; ++i) {
    std::string s(16, 'a');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    k.values.push_back(Value::make_string(s));
    k.plain.push_back(std::move(s));
  }
  k.probe_order.resize(kKeys);
  for (size_t i = 0; i < kKeys; ++i) k.probe_order[i] = i;
  std::shuffle(k.probe_order.begin(), k.probe_order.end(), rng);
  return k;
}

const Keys<int64_t>& int_keys() {
  static const Keys<int64_t> k = make_int_keys();
  return k;
}
const Keys<std::string>& string_keys() {
  static const Keys<std::string> k = make_string_keys();
  return k;
}

ArtIndex build_art(const std::vector<Value>& values) {
  ArtIndex index;
  std::string key;
  for (size_t i = 0; i < values.size(); ++i) {
    key.clear();
    IndexKey::append(values[i], key);
    index.insert(key, i);
  }
  return index;
}

template <typename Container, typename K>
Container build_plain(const std::vector<K>& plain) {
  Container c;
  for (size_t i = 0; i < plain.size(); ++i) c.emplace(plain[i], i);
  return c;
}

// The one structure a benchmark measures, filled with all keys (the other
// two stay empty).
template <typename K>
struct Built {
  ArtIndex art;
  std::map<K, uint64_t> map;
  std::unordered_map<K, uint64_t> hash;
  Built(const Keys<K>& keys, int which) {
    if (which == kArt) art = build_art(keys.values);
    if (which == kMap) map = build_plain<std::map<K, uint64_t>>(keys.plain);
    if (which == kHash) hash = build_plain<std::unordered_map<K, uint64_t>>(keys.plain);
  }
};

template <typename K>
void insert_bench(benchmark::State& state, const Keys<K>& keys, const char* name) {
  const int which = static_cast<int>(state.range(0));
  Timer timer;
  for (auto _ : state) {
    timer.start();
    if (which == kArt) {
      ArtIndex index = build_art(keys.values);
      timer.stop();
      benchmark::DoNotOptimize(index.entry_count());
    } else if (which == kMap) {
      auto m = build_plain<std::map<K, uint64_t>>(keys.plain);
      timer.stop();
      benchmark::DoNotOptimize(m.size());
    } else {
      auto m = build_plain<std::unordered_map<K, uint64_t>>(keys.plain);
      timer.stop();
      benchmark::DoNotOptimize(m.size());
    }
  }
  record(state, which, std::string("insert ") + name, kKeys, timer);
}

template <typename K>
void lookup_bench(benchmark::State& state, const Keys<K>& keys, const char* name) {
  const int which = static_cast<int>(state.range(0));
  const Built<K> built(keys, which);
  const auto& [art, map, hash] = built;
  Timer timer;
  std::string key;
  for (auto _ : state) {
    uint64_t sum = 0;
    timer.start();
    for (size_t i : keys.probe_order) {
      if (which == kArt) {
        key.clear();
        IndexKey::append(keys.values[i], key);
        art.for_each_row(key, [&sum](uint64_t row) { sum += row; });
      } else if (which == kMap) {
        sum += map.find(keys.plain[i])->second;
      } else {
        sum += hash.find(keys.plain[i])->second;
      }
    }
    timer.stop();
    benchmark::DoNotOptimize(sum);
  }
  record(state, which, std::string("lookup ") + name, kKeys, timer);
}

template <typename K>
void scan_bench(benchmark::State& state, const Keys<K>& keys, const char* name) {
  const int which = static_cast<int>(state.range(0));
  const Built<K> built(keys, which);
  const auto& [art, map, hash] = built;
  // Each scan covers the 1% of keys from a random key on: [lo, hi].
  std::vector<K> sorted = keys.plain;
  std::sort(sorted.begin(), sorted.end());
  std::mt19937_64 rng(3);
  std::vector<std::pair<size_t, size_t>> ranges;  // indexes into sorted
  for (size_t s = 0; s < kScansPerPass; ++s) {
    const size_t lo = rng() % (kKeys - kScanLength);
    ranges.emplace_back(lo, lo + kScanLength - 1);
  }
  auto value_of = [](const K& k) {
    if constexpr (std::is_same_v<K, int64_t>) {
      return Value::make_int64(k);
    } else {
      return Value::make_string(k);
    }
  };
  Timer timer;
  for (auto _ : state) {
    uint64_t sum = 0;
    timer.start();
    for (const auto& [lo, hi] : ranges) {
      if (which == kArt) {
        const std::string lower = *IndexKey::encode(value_of(sorted[lo]));
        const std::string upper = *IndexKey::encode(value_of(sorted[hi]));
        ArtCursor c(art);
        for (c.seek(lower); c.valid() && c.key() <= upper; c.next()) {
          c.for_each_row([&sum](uint64_t row) { sum += row; });
        }
      } else if (which == kMap) {
        for (auto it = map.lower_bound(sorted[lo]); it != map.end() && it->first <= sorted[hi];
             ++it) {
          sum += it->second;
        }
      } else {
        std::vector<std::pair<K, uint64_t>> found;
        for (const auto& [k, row] : hash) {
          if (k >= sorted[lo] && k <= sorted[hi]) found.emplace_back(k, row);
        }
        std::sort(found.begin(), found.end());
        for (const auto& f : found) sum += f.second;
      }
    }
    timer.stop();
    benchmark::DoNotOptimize(sum);
  }
  record(state, which, std::string("scan 1% ") + name, kScansPerPass * kScanLength, timer);
}

void BM_InsertInt64(benchmark::State& s) { insert_bench(s, int_keys(), "Int64"); }
void BM_InsertString16(benchmark::State& s) { insert_bench(s, string_keys(), "String16"); }
void BM_LookupInt64(benchmark::State& s) { lookup_bench(s, int_keys(), "Int64"); }
void BM_LookupString16(benchmark::State& s) { lookup_bench(s, string_keys(), "String16"); }
void BM_Scan1pctInt64(benchmark::State& s) { scan_bench(s, int_keys(), "Int64"); }
void BM_Scan1pctString16(benchmark::State& s) { scan_bench(s, string_keys(), "String16"); }

#define RUVO_ART_BENCH(fn)   \
  BENCHMARK(fn)              \
      ->ArgName("structure") \
      ->Arg(kArt)            \
      ->Arg(kMap)            \
      ->Arg(kHash)           \
      ->Unit(benchmark::kMillisecond)
RUVO_ART_BENCH(BM_InsertInt64);
RUVO_ART_BENCH(BM_InsertString16);
RUVO_ART_BENCH(BM_LookupInt64);
RUVO_ART_BENCH(BM_LookupString16);
RUVO_ART_BENCH(BM_Scan1pctInt64);
RUVO_ART_BENCH(BM_Scan1pctString16);

#if defined(RUVO_HAVE_ABSL)
void BM_VersusBtree(benchmark::State& state) {
  const Keys<int64_t>& keys = int_keys();
  std::vector<int64_t> sorted = keys.plain;
  std::sort(sorted.begin(), sorted.end());
  std::mt19937_64 rng(5);
  std::vector<size_t> starts;
  for (size_t s = 0; s < kScansPerPass; ++s) starts.push_back(rng() % (kKeys - kScanLength));
  const ArtIndex art = build_art(keys.values);
  const auto btree = build_plain<absl::btree_map<int64_t, uint64_t>>(keys.plain);
  uint64_t sum = 0;
  for (auto _ : state) {
    ruvo::bench::InterleavedRounds r;
    r.add("art insert", [&] { sum += build_art(keys.values).entry_count(); });
    r.add("btree insert",
          [&] { sum += build_plain<absl::btree_map<int64_t, uint64_t>>(keys.plain).size(); });
    r.add("art lookup", [&] {
      std::string key;
      for (size_t i : keys.probe_order) {
        key.clear();
        IndexKey::append(keys.values[i], key);
        art.for_each_row(key, [&sum](uint64_t row) { sum += row; });
      }
    });
    r.add("btree lookup", [&] {
      for (size_t i : keys.probe_order) sum += btree.find(keys.plain[i])->second;
    });
    r.add("art scan", [&] {
      for (size_t lo : starts) {
        const std::string lower = *IndexKey::encode(Value::make_int64(sorted[lo]));
        const std::string upper =
            *IndexKey::encode(Value::make_int64(sorted[lo + kScanLength - 1]));
        ArtCursor c(art);
        for (c.seek(lower); c.valid() && c.key() <= upper; c.next()) {
          c.for_each_row([&sum](uint64_t row) { sum += row; });
        }
      }
    });
    r.add("btree scan", [&] {
      for (size_t lo : starts) {
        const int64_t high = sorted[lo + kScanLength - 1];
        for (auto it = btree.lower_bound(sorted[lo]); it != btree.end() && it->first <= high;
             ++it) {
          sum += it->second;
        }
      }
    });
    constexpr int kRounds = 5;
    r.run(kRounds);
    ruvo::bench::print_ratio_header(kRounds);
    for (const char* work : {"insert", "lookup", "scan"}) {
      ruvo::bench::print_ratio(std::string("ART ") + work + " Int64 vs absl::btree_map",
                               r.median(std::string("art ") + work),
                               r.median(std::string("btree ") + work));
    }
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_VersusBtree)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
