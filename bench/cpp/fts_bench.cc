// Full-text indexing and search over the file named by RUVO_FTS_CORPUS
// (written by bench/python/fts_bench.py: one document per line, then a line
// "--", then one query per line).
//
// BM_FtsIndex: writes every document into a new en_stem index in one call
// (one transaction and commit, as the maintenance writes a commit's rows),
// reporting documents/s.
// BM_FtsQuery: the 10 best rows of each query under BM25 on that index,
// reporting queries/s.
// BM_XapianIndex, BM_XapianQuery: the same work done with Xapian's C++ API
// directly, as a user of Xapian would write it: the English stemmer over
// every term, positions, the text terms prefixed, each document keyed by a
// boolean row term with its row in value slot 0, all documents in one
// transaction; each query the OR of its stemmed terms under
// BM25Weight(1.2, 0, 1, 0.75, 0), the row read from each of the 10 best.
// Every benchmark reports wall-clock time. bench/python/fts_bench.py writes
// the corpus, runs the four in interleaved repetitions and prints the ratios.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <xapian.h>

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

// Skips the benchmark when the corpus (with queries, if asked) is missing.
bool have_corpus(benchmark::State& state, bool queries) {
  if (corpus().docs.empty() || (queries && corpus().queries.empty())) {
    state.SkipWithError("RUVO_FTS_CORPUS names no corpus");
    return false;
  }
  return true;
}

// Times build(directory) -> ok, writing every document into a fresh index
// in a new directory per iteration, and reports documents/s.
template <typename Build>
void time_index(benchmark::State& state, Build build) {
  if (!have_corpus(state, false)) return;
  for (auto _ : state) {
    const ruvo::testing::TempDir tmp("ruvo-fts-bench");
    auto start = std::chrono::steady_clock::now();
    const bool ok = build(tmp.file("idx"));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!ok) state.SkipWithError("indexing failed");
  }
  state.counters["docs_per_s"] = benchmark::Counter(
      static_cast<double>(corpus().docs.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

// Runs answer(query) -> hits over every query in each iteration and reports
// queries/s and hits per query.
template <typename Answer>
void time_queries(benchmark::State& state, Answer answer) {
  size_t hits = 0;
  for (auto _ : state) {
    for (const std::string& q : corpus().queries) hits += answer(q);
  }
  state.counters["queries_per_s"] =
      benchmark::Counter(static_cast<double>(corpus().queries.size()) * state.iterations(),
                         benchmark::Counter::kIsRate);
  state.counters["hits_per_query"] = static_cast<double>(hits) /
                                     static_cast<double>(corpus().queries.size()) /
                                     static_cast<double>(state.iterations());
}

void BM_FtsIndex(benchmark::State& state) {
  time_index(state, [](const std::string& dir) {
    bool ok = false;
    build(dir, &ok);
    return ok;
  });
}
BENCHMARK(BM_FtsIndex)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FtsQuery(benchmark::State& state) {
  if (!have_corpus(state, true)) return;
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
  time_queries(state,
               [&](const std::string& q) { return (*reader)->search("body", q, 10)->size(); });
}
BENCHMARK(BM_FtsQuery)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- Xapian used directly --------------------------------------------------

std::string row_value(uint64_t row) {
  std::string bytes(8, '\0');
  for (int i = 7; i >= 0; --i, row >>= 8) bytes[static_cast<size_t>(i)] = static_cast<char>(row);
  return bytes;
}

void xapian_build(const std::string& path) {
  Xapian::WritableDatabase db(path, Xapian::DB_CREATE_OR_OPEN);
  Xapian::TermGenerator generator;
  generator.set_stemmer(Xapian::Stem("english"));
  generator.set_stemming_strategy(Xapian::TermGenerator::STEM_ALL);
  db.begin_transaction();
  for (const fts::FtsRowUpdate& doc : corpus().docs) {
    Xapian::Document document;
    const std::string key = "QD:" + std::to_string(doc.row);
    document.add_boolean_term(key);
    document.add_value(0, row_value(doc.row));
    generator.set_document(document);
    generator.index_text(*doc.text, 1, "XF1:");
    db.replace_document(key, document);
  }
  db.commit_transaction();
  db.close();
}

void BM_XapianIndex(benchmark::State& state) {
  time_index(state, [](const std::string& dir) {
    xapian_build(dir);
    return true;
  });
}
BENCHMARK(BM_XapianIndex)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_XapianQuery(benchmark::State& state) {
  if (!have_corpus(state, true)) return;
  const ruvo::testing::TempDir tmp("ruvo-fts-bench");
  xapian_build(tmp.file("xapian"));
  Xapian::Database db(tmp.file("xapian"));
  const Xapian::Stem stem("english");
  Xapian::Enquire enquire(db);
  enquire.set_weighting_scheme(Xapian::BM25Weight(1.2, 0, 1, 0.75, 0));
  uint64_t rows = 0;
  std::vector<std::string> terms;
  time_queries(state, [&](const std::string& q) {
    terms.clear();
    std::istringstream words(q);
    for (std::string w; words >> w;) {
      std::transform(w.begin(), w.end(), w.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      terms.push_back("XF1:" + stem(w));
    }
    enquire.set_query(Xapian::Query(Xapian::Query::OP_OR, terms.begin(), terms.end()));
    const Xapian::MSet top = enquire.get_mset(0, 10);
    for (auto m = top.begin(); m != top.end(); ++m) {
      for (unsigned char c : m.get_document().get_value(0)) rows = rows * 256 + c;
    }
    return static_cast<size_t>(top.size());
  });
  // Kept through the read-only form: GCC can miscompile the read-write
  // form's two-way constraint on a local integer, which then holds an address.
  benchmark::DoNotOptimize(std::as_const(rows));
}
BENCHMARK(BM_XapianQuery)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
