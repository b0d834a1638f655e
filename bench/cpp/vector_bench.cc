// Vector distances and the HNSW graph.
//
// BM_Distance/*: ns per distance at several dimensions, on the path the
// processor picks and with the 256-bit kernels switched off.
//
// BM_HnswBuildAndQuery: builds an HnswIndex (squared L2) over the vectors of
// the file named by RUVO_HNSW_DATA (written by bench/python/hnsw_data.py),
// then answers every query with k = 10, reporting build CPU seconds, queries
// per CPU second and recall@10 against the exact answers stored in the file,
// from one pass over the queries; also the resident bytes the index added per
// vector, and two 48-bit fingerprints, of every node's lists (graph_hash) and of every
// hit's id and distance bits (answers_hash), which stay the same for as long
// as the graph and the answers do. bench/python/hnsw_bench.py --ruvo-bench <this binary>
// runs it in rounds interleaved with hnswlib's, on clustered and on uniform
// data.
//
// BM_KnnSearch/<metric>: the search part of ruvo.knn.knn_search (scoring and
// selection, no conversion) over 100k x 128 vectors, k = 10; metric 0 cosine,
// 1 dot, 2 euclidean. bench/python/knn_bench.py sets the whole call beside
// NumPy.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "vector/vector.h"

namespace {

using ruvo::DistanceMetric;
namespace distance = ruvo::distance;

std::vector<double> random_vector(size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::vector<double> v(n);
  for (double& x : v) x = normal(rng);
  return v;
}

template <DistanceMetric Metric, bool Wide>
void BM_Distance(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto a = random_vector(n, 1);
  const auto b = random_vector(n, 2);
  distance::set_wide_kernels_disabled_for_testing(!Wide);
  for (auto _ : state) {
    benchmark::DoNotOptimize(distance::metric_distance(Metric, a, b));
  }
  distance::set_wide_kernels_disabled_for_testing(false);
}

#define RUVO_DISTANCE_BENCH(metric, wide) \
  BENCHMARK(BM_Distance<metric, wide>)->Arg(8)->Arg(16)->Arg(32)->Arg(128)->Arg(768)->Arg(1536)

RUVO_DISTANCE_BENCH(DistanceMetric::Cosine, true);
RUVO_DISTANCE_BENCH(DistanceMetric::Cosine, false);
RUVO_DISTANCE_BENCH(DistanceMetric::L2, true);
RUVO_DISTANCE_BENCH(DistanceMetric::L2, false);
RUVO_DISTANCE_BENCH(DistanceMetric::Dot, true);
RUVO_DISTANCE_BENCH(DistanceMetric::Dot, false);

// 32 neighbours measured against one query, one at a time or batched.
template <DistanceMetric Metric, bool Batched>
void BM_NeighbourDistances(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto query = random_vector(n, 1);
  std::vector<std::vector<double>> storage;
  for (uint32_t i = 0; i < 32; ++i) storage.push_back(random_vector(n, 10 + i));
  std::vector<distance::Vec> vectors(storage.begin(), storage.end());
  std::vector<double> out(vectors.size());
  for (auto _ : state) {
    if constexpr (Batched) {
      distance::metric_distances(Metric, query, vectors, out);
    } else {
      for (size_t i = 0; i < vectors.size(); ++i) {
        out[i] = distance::metric_distance(Metric, vectors[i], query);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_NeighbourDistances<DistanceMetric::L2, false>)->Arg(128)->Arg(768);
BENCHMARK(BM_NeighbourDistances<DistanceMetric::L2, true>)->Arg(128)->Arg(768);
BENCHMARK(BM_NeighbourDistances<DistanceMetric::Cosine, false>)->Arg(128)->Arg(768);
BENCHMARK(BM_NeighbourDistances<DistanceMetric::Cosine, true>)->Arg(128)->Arg(768);

// CPU seconds of the process so far (every thread), the clock the peer's
// side is timed by too.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Matrix {
  uint64_t rows = 0;
  uint64_t cols = 0;
  std::vector<char> bytes;
  template <typename T>
  const T* row(uint64_t i) const {
    return reinterpret_cast<const T*>(bytes.data()) + i * cols;
  }
};

// Resident bytes of the process, from /proc/self/statm.
double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0;
  double resident = 0;
  statm >> pages >> resident;
  return resident * 4096.0;
}

// FNV-1a over 64-bit words, cut to 48 bits so that a double counter holds it
// exactly.
struct Fingerprint {
  uint64_t h = 14695981039346656037ull;
  void add(uint64_t word) {
    for (int i = 0; i < 8; ++i) {
      h ^= (word >> (8 * i)) & 0xff;
      h *= 1099511628211ull;
    }
  }
  double value() const { return static_cast<double>(h >> 16); }
};

bool read_block(std::ifstream& in, Matrix& m) {
  uint64_t header[2];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  m.rows = header[0];
  m.cols = header[1];
  m.bytes.resize(m.rows * m.cols * 8);
  return static_cast<bool>(in.read(m.bytes.data(), static_cast<std::streamsize>(m.bytes.size())));
}

void BM_HnswBuildAndQuery(benchmark::State& state) {
  const char* path = std::getenv("RUVO_HNSW_DATA");
  const std::string file = path != nullptr ? path : "/tmp/ruvo-bench/clustered_100k_128.bin";
  std::ifstream in(file, std::ios::binary);
  Matrix base, queries, truth;
  if (!read_block(in, base) || !read_block(in, queries) || !read_block(in, truth)) {
    state.SkipWithError(("cannot read " + file + "; run bench/python/hnsw_data.py").c_str());
    return;
  }
  constexpr uint64_t k = 10;
  for (auto _ : state) {
    const double resident_before = resident_bytes();
    ruvo::HnswIndex index(DistanceMetric::L2);
    const double build_start = cpu_seconds();
    for (uint64_t i = 0; i < base.rows; ++i) {
      const double* v = base.row<double>(i);
      index.insert(std::span<const double>(v, base.cols), i);
    }
    const double build_end = cpu_seconds();
    const double index_bytes = resident_bytes() - resident_before;
    // One pass over the queries: bench/python/hnsw_bench.py runs this
    // benchmark in rounds interleaved with hnswlib's and takes medians.
    std::vector<std::vector<ruvo::HnswHit>> found(queries.rows);
    const double start = cpu_seconds();
    for (uint64_t q = 0; q < queries.rows; ++q) {
      found[q] = index.search({queries.row<double>(q), queries.cols}, k);
    }
    const double query_s = cpu_seconds() - start;
    uint64_t hits = 0;
    Fingerprint answers;
    for (uint64_t q = 0; q < queries.rows; ++q) {
      std::unordered_set<uint64_t> expected(truth.row<uint64_t>(q), truth.row<uint64_t>(q) + k);
      for (const auto& hit : found[q]) {
        hits += expected.count(hit.id);
        answers.add(hit.id);
        answers.add(std::bit_cast<uint64_t>(hit.distance));
      }
    }
    Fingerprint graph;
    for (uint64_t i = 0; i < base.rows; ++i) {
      const std::optional<ruvo::HnswNode> node = index.find(i);
      for (const auto& list : node->neighbours) {
        graph.add(list.size());
        for (uint64_t id : list) graph.add(id);
      }
    }
    const double build_s = build_end - build_start;
    state.counters["build_s"] = build_s;
    state.counters["qps"] = static_cast<double>(queries.rows) / query_s;
    state.counters["recall@10"] = static_cast<double>(hits) / static_cast<double>(queries.rows * k);
    state.counters["bytes_per_vector"] = index_bytes / static_cast<double>(base.rows);
    state.counters["graph_hash"] = graph.value();
    state.counters["answers_hash"] = answers.value();
  }
}
BENCHMARK(BM_HnswBuildAndQuery)->Iterations(1)->Unit(benchmark::kSecond);

void BM_KnnSearch(benchmark::State& state) {
  constexpr const char* kMetrics[] = {"cosine", "dot", "euclidean"};
  const char* metric = kMetrics[state.range(0)];
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal;
  std::vector<std::vector<double>> vectors(100000, std::vector<double>(128));
  for (auto& v : vectors) {
    for (double& x : v) x = normal(rng);
  }
  const auto query = random_vector(128, 3);
  for (auto _ : state) {
    auto found = ruvo::knn::search(vectors, query, 10, metric);
    benchmark::DoNotOptimize(found);
  }
  state.SetLabel(metric);
}
BENCHMARK(BM_KnnSearch)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
