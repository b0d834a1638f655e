// Full-text indexing and search over the file named by RUVO_FTS_CORPUS
// (written by bench/python/fts_bench.py: one document per line, then a line
// "--", then one query per line).
//
// BM_FtsIndex: writes every document into a new en_stem index in one call
// (one transaction and commit, as the maintenance writes a commit's rows),
// reporting documents/s.
// BM_FtsQuery: the 10 best rows of each query under BM25 on that index,
// reporting queries/s.
// Compare with Xapian used directly through bench/python/fts_bench.py.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/test/temp_dir.h"
#include "fts/index.h"
#include "fts/index_handle.h"
#include "fts/index_writer.h"

namespace {

namespace fts = ruvo::fts;

struct Corpus {
  std::vector<fts::FtsRowUpdate> docs;
  std::vector<std::string> queries;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    const char* path = std::getenv("RUVO_FTS_CORPUS");
    if (!path) return out;
    std::ifstream in(path);
    std::string line;
    bool queries = false;
    while (std::getline(in, line)) {
      if (line == "--") {
        queries = true;
      } else if (queries) {
        out.queries.push_back(line);
      } else {
        out.docs.push_back({out.docs.size(), line});
      }
    }
    return out;
  }();
  return c;
}

std::shared_ptr<const fts::FtsIndex> build(const std::string& dir, bool* ok) {
  auto index =
      fts::fts_create_index(*ruvo::local_file_io(), dir, fts::text_schema({"body"}, "en_stem"));
  *ok = index.ok() && fts::write_fts_documents(**index, "body", corpus().docs).ok();
  return index.ok() ? *index : nullptr;
}

void BM_FtsIndex(benchmark::State& state) {
  if (corpus().docs.empty()) {
    state.SkipWithError("RUVO_FTS_CORPUS names no corpus");
    return;
  }
  for (auto _ : state) {
    const ruvo::testing::TempDir tmp("ruvo-fts-bench");
    bool ok = false;
    auto start = std::chrono::steady_clock::now();
    build(tmp.file("idx"), &ok);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!ok) state.SkipWithError("indexing failed");
  }
  state.counters["docs_per_s"] = benchmark::Counter(
      static_cast<double>(corpus().docs.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FtsIndex)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FtsQuery(benchmark::State& state) {
  if (corpus().docs.empty() || corpus().queries.empty()) {
    state.SkipWithError("RUVO_FTS_CORPUS names no corpus");
    return;
  }
  const ruvo::testing::TempDir tmp("ruvo-fts-bench");
  bool ok = false;
  auto index = build(tmp.file("idx"), &ok);
  if (!ok) {
    state.SkipWithError("indexing failed");
    return;
  }
  fts::FtsIndexHandle handle(index);
  auto reader = handle.reader();
  if (!reader.ok()) {
    state.SkipWithError(reader.error().c_str());
    return;
  }
  size_t hits = 0;
  for (auto _ : state) {
    for (const std::string& q : corpus().queries) hits += (*reader)->search("body", q, 10)->size();
  }
  benchmark::DoNotOptimize(hits);
  state.counters["queries_per_s"] =
      benchmark::Counter(static_cast<double>(corpus().queries.size()) * state.iterations(),
                         benchmark::Counter::kIsRate);
  state.counters["hits_per_query"] = static_cast<double>(hits) /
                                     static_cast<double>(corpus().queries.size()) /
                                     static_cast<double>(state.iterations());
}
BENCHMARK(BM_FtsQuery)->Unit(benchmark::kMillisecond);

}  // namespace
