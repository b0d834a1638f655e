#include "fts/index.h"

#include <gtest/gtest.h>
#include <xapian.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/fault_injection_file_io.h"
#include "base/test/temp_dir.h"
#include "common/task_system.h"
#include "fts/index_dir.h"
#include "fts/index_handle.h"
#include "fts/index_settle.h"
#include "fts/index_terms.h"
#include "fts/index_writer.h"
#include "fts/sync.h"

namespace ruvo::fts {
namespace {

namespace fs = std::filesystem;

// Node tables held in memory: name -> id, column names and rows.
class FakeTables : public FtsTableSource {
 public:
  struct Table {
    uint64_t id;
    std::vector<std::string> columns;
    std::vector<std::vector<Value>> rows;
  };

  std::optional<FtsTableColumns> node_table(std::string_view name) const override {
    auto it = tables.find(std::string(name));
    if (it == tables.end()) return std::nullopt;
    return FtsTableColumns{it->second.id, it->second.columns};
  }
  std::optional<Value> cell(uint64_t table_id, uint64_t row, size_t column) const override {
    for (const auto& [name, t] : tables) {
      if (t.id == table_id && row < t.rows.size() && column < t.rows[row].size()) {
        return t.rows[row][column];
      }
    }
    return std::nullopt;
  }
  // Sets a cell, growing the table, and returns the written row.
  WrittenRow set(const std::string& table, uint64_t row, size_t column, Value v) {
    Table& t = tables.at(table);
    if (t.rows.size() <= row) t.rows.resize(row + 1, std::vector<Value>(t.columns.size()));
    t.rows[row][column] = std::move(v);
    return {t.id, row};
  }

  std::map<std::string, Table> tables;
};

Value S(std::string s) { return Value::make_string(std::move(s)); }

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tables_.tables["Doc"] = {7, {"id", "body", "title"}, {}};
    tables_.tables["Other"] = {8, {"body"}, {}};
  }

  std::string dir(const std::string& name) { return fts_index_dir(db_dir_.path(), name).value(); }

  // An index on Doc.<column> whose directory is made and registered.
  void create(const std::string& name, const std::string& column,
              const std::string& tokenizer = "en_stem") {
    auto made = fts_create_index(*io_, dir(name), text_schema({column}, tokenizer));
    ASSERT_TRUE(made.ok()) << made.error();
    entries_.push_back({name, "Doc", column});
  }

  Result<uint64_t, std::string> sync(std::vector<WrittenRow> written,
                                     std::optional<std::string> db_dir = std::nullopt) {
    FtsSyncTarget target{db_dir ? *db_dir : db_dir_.path(), *io_, handles_};
    return sync_fts_indexes(target, tables_, entries_, written);
  }

  // Rows of the documents matching `query`, best first.
  std::vector<uint64_t> rows(const std::string& name, const std::string& column,
                             const std::string& query) {
    auto handle = find_or_open_fts_index(handles_, *io_, name, dir(name));
    EXPECT_TRUE(handle.ok());
    auto reader = (*handle)->reader();
    EXPECT_TRUE(reader.ok());
    auto hits = (*reader)->search(column, query, 100);
    EXPECT_TRUE(hits.ok()) << hits.error();
    std::vector<uint64_t> out;
    for (const FtsHit& h : *hits) out.push_back(h.row);
    return out;
  }

  testing::TempDir db_dir_{"ruvo-fts"};
  std::shared_ptr<FaultInjectionFileIo> io_ = std::make_shared<FaultInjectionFileIo>();
  FtsIndexMap handles_;
  FakeTables tables_;
  std::vector<FtsIndexEntry> entries_;
};

using Rows = std::vector<uint64_t>;

TEST_F(IndexTest, MaintenanceAcrossUpdateDeleteAndNull) {
  create("docs", "body");
  std::vector<WrittenRow> w = {tables_.set("Doc", 0, 1, S("cats are running")),
                               tables_.set("Doc", 1, 1, S("dogs are running")),
                               tables_.set("Doc", 2, 1, S("cat sleeps"))};
  ASSERT_EQ(sync(w).value(), 3u);
  EXPECT_EQ(rows("docs", "body", "cat"), (Rows{2, 0}));  // the shorter text ranks first
  EXPECT_EQ(rows("docs", "body", "running"), (Rows{0, 1}));

  // Row 0 updated twice in one transaction (listed once by the commit, twice
  // here) is indexed once with its final text; row 1 set to Null loses its
  // document; row 2 vanished from the table loses its document too.
  tables_.set("Doc", 0, 1, S("birds"));
  tables_.set("Doc", 1, 1, Value());
  tables_.tables["Doc"].rows.resize(2);
  tables_.set("Doc", 0, 1, S("birds are flying"));
  ASSERT_EQ(sync({{7, 0}, {7, 1}, {7, 0}, {7, 2}}).value(), 3u);
  EXPECT_EQ(rows("docs", "body", "cat"), Rows{});
  EXPECT_EQ(rows("docs", "body", "running"), Rows{});
  EXPECT_EQ(rows("docs", "body", "fly bird"), Rows{0});
  auto reader = handles_.get("docs")->reader();
  EXPECT_EQ((*reader)->doc_count(), 1u);
  EXPECT_EQ((*reader)->term_frequency("body", "bird"), 1u);
}

TEST_F(IndexTest, HandleOpenedOnceAndReloaded) {
  create("docs", "body");
  ASSERT_TRUE(sync({tables_.set("Doc", 0, 1, S("alpha"))}).ok());
  auto handle = handles_.get("docs");
  ASSERT_NE(handle, nullptr);
  auto reader = handle->reader().value();
  EXPECT_EQ(reader->search("body", "beta", 10).value().size(), 0u);
  ASSERT_TRUE(sync({tables_.set("Doc", 1, 1, S("beta"))}).ok());
  EXPECT_EQ(handles_.get("docs"), handle);
  EXPECT_EQ(handle->reader().value(), reader);
  // The kept reader sees the second commit.
  EXPECT_EQ(reader->search("body", "beta", 10).value().size(), 1u);
}

TEST_F(IndexTest, WhichIndexesAreMaintained) {
  create("by_body", "body");
  create("by_title", "title");
  entries_.push_back({"no_meta", "Doc", "body"});    // directory without meta.json
  entries_.push_back({"no_table", "Gone", "body"});  // table missing
  entries_.push_back({"no_column", "Doc", "nope"});  // column missing
  entries_.push_back({"../escape", "Doc", "body"});  // not one path component
  fs::create_directories(dir("no_meta"));
  std::vector<WrittenRow> w = {tables_.set("Doc", 0, 1, S("red fox")),
                               tables_.set("Doc", 0, 2, S("title one")),
                               tables_.set("Doc", 1, 1, S("blue fox"))};
  // Two indexes on one table both count their updates.
  ASSERT_EQ(sync(w).value(), 4u);
  EXPECT_EQ(rows("by_body", "body", "fox"), (Rows{0, 1}));
  EXPECT_EQ(rows("by_title", "title", "one"), (Rows{0}));
  EXPECT_EQ(handles_.get("no_meta"), nullptr);
  EXPECT_FALSE(fs::exists(db_dir_.file("escape")));

  // A commit writing no row of Doc leaves its indexes alone.
  auto handle = handles_.get("by_body");
  auto before = handle->reader().value()->doc_count();
  EXPECT_EQ(sync({tables_.set("Other", 0, 0, S("fox"))}).value(), 0u);
  EXPECT_EQ(handle->reader().value()->doc_count(), before);
  EXPECT_EQ(sync({}).value(), 0u);
}

TEST_F(IndexTest, MemoryDatabaseTouchesNothing) {
  create("docs", "body");
  const uint64_t calls = io_->total_calls();
  for (auto db : {std::optional<std::string>(":memory:"), std::optional<std::string>("")}) {
    EXPECT_EQ(sync({tables_.set("Doc", 0, 1, S("fox"))}, db).value(), 0u);
  }
  FtsSyncTarget none{std::nullopt, *io_, handles_};
  EXPECT_EQ(sync_fts_indexes(none, tables_, entries_, std::vector<WrittenRow>{{7, 0}}).value(), 0u);
  EXPECT_EQ(io_->total_calls(), calls);
  EXPECT_EQ(handles_.get("docs"), nullptr);
}

TEST_F(IndexTest, FailedWriteKeepsPreviousDocumentsAndOtherIndexes) {
  create("first", "body");
  create("second", "title");
  ASSERT_EQ(
      sync({tables_.set("Doc", 0, 1, S("old text")), tables_.set("Doc", 0, 2, S("t"))}).value(),
      2u);
  {
    // Another writer holds the first index's lock.
    Xapian::WritableDatabase other(dir("first"), Xapian::DB_OPEN);
    tables_.set("Doc", 0, 2, S("new title"));
    auto r = sync({tables_.set("Doc", 0, 1, S("new text"))});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("FTS: sync index 'first': FTS: writer: ", 0), 0u) << r.error();
  }
  EXPECT_EQ(rows("first", "body", "old"), Rows{0});
  EXPECT_EQ(rows("first", "body", "new"), Rows{});
  // The index after the failing one was still maintained.
  EXPECT_EQ(rows("second", "title", "new"), Rows{0});
}

TEST_F(IndexTest, OpenErrors) {
  create("docs", "body");
  std::ofstream(meta_path(dir("docs"))) << "{\"format\": 2, \"fields\": []}";
  auto r = sync({tables_.set("Doc", 0, 1, S("x"))});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "FTS: open index 'docs': invalid meta.json: unsupported format");
  // Not an index directory at all (meta.json without a database).
  fs::create_directories(dir("bare"));
  std::ofstream(meta_path(dir("bare"))) << encode_meta_json(text_schema({"body"}, "raw"));
  auto opened = find_or_open_fts_index(handles_, *io_, "bare", dir("bare"));
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().rfind("FTS: open index 'bare': ", 0), 0u) << opened.error();
}

TEST_F(IndexTest, WriterErrors) {
  auto index = fts_create_index(*io_, dir("w"), text_schema({"body"}, "en_stem")).value();
  const FtsRowUpdate one[] = {{0, "x"}};
  EXPECT_EQ(write_fts_documents(*index, "nope", one).error(),
            "FTS: column 'nope' is not indexable");
  EXPECT_EQ(write_fts_documents(*index, "doc_id", one).error(),
            "FTS: column 'doc_id' is not indexable");
  FtsSchema no_id{{{"body", FtsFieldKind::Text, "en_stem"}}};
  auto bare = fts_create_index(*io_, dir("bare"), no_id).value();
  EXPECT_EQ(write_fts_documents(*bare, "body", one).error(), "FTS: internal doc_id field missing");
  // No update: no writer, so a held lock does not matter.
  Xapian::WritableDatabase other(dir("w"), Xapian::DB_OPEN);
  EXPECT_TRUE(write_fts_documents(*index, "body", {}).ok());
  // The same directory created again with another schema is refused.
  EXPECT_EQ(fts_create_index(*io_, dir("w"), text_schema({"title"}, "en_stem")).error(),
            "FTS: schema mismatch in '" + dir("w") + "'");
  EXPECT_TRUE(fts_create_index(*io_, dir("w"), text_schema({"body"}, "en_stem")).ok());
}

TEST_F(IndexTest, LongRawTokensAndDocIdKeys) {
  create("raw", "body", "raw");
  const std::string long_a = std::string(300, 'a');
  const std::string long_b = std::string(250, 'a') + std::string(50, 'b');
  // A raw text that looks like a doc_id key stays a text term.
  std::vector<WrittenRow> w = {tables_.set("Doc", 0, 1, S(long_a)),
                               tables_.set("Doc", 1, 1, S(long_b)),
                               tables_.set("Doc", 2, 1, S("QD:0"))};
  ASSERT_EQ(sync(w).value(), 3u);
  EXPECT_EQ(rows("raw", "body", long_a), Rows{0});
  EXPECT_EQ(rows("raw", "body", long_b), Rows{1});
  EXPECT_EQ(rows("raw", "body", std::string(250, 'a')), Rows{});
  ASSERT_EQ(sync({tables_.set("Doc", 2, 1, S("other"))}).value(), 1u);
  EXPECT_EQ(rows("raw", "body", long_a), Rows{0});
  EXPECT_EQ(rows("raw", "body", "other"), Rows{2});

  create("ws", "title", "whitespace");
  // Row 3 counts once per index of Doc (its body is Null for "raw").
  ASSERT_EQ(sync({tables_.set("Doc", 3, 2, S("short " + std::string(1000, 'x')))}).value(), 2u);
  EXPECT_EQ(rows("ws", "title", std::string(1000, 'x')), Rows{3});
}

TEST_F(IndexTest, Bm25Order) {
  create("docs", "body");
  // "common" is in every document; "rare" in one; "twice" once or twice in
  // documents of equal length.
  std::vector<WrittenRow> w = {tables_.set("Doc", 0, 1, S("common twice filler filler")),
                               tables_.set("Doc", 1, 1, S("common twice twice filler")),
                               tables_.set("Doc", 2, 1, S("common rare filler filler")),
                               tables_.set("Doc", 3, 1, S("common filler"))};
  ASSERT_EQ(sync(w).value(), 4u);
  const struct {
    const char* query;
    Rows expected;
  } cases[] = {
      {"twice", {1, 0}},
      {"rare common", {2, 3, 0, 1}},  // the rare term outweighs; then the shorter text
      {"common", {3, 0, 1, 2}},       // equal counts: shorter first, then write order
      {"absent", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(rows("docs", "body", c.query), c.expected) << c.query;
  auto reader = handles_.get("docs")->reader().value();
  auto hits = reader->search("body", "rare common", 1).value();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].score, static_cast<double>(static_cast<float>(hits[0].score)));
  EXPECT_EQ(reader->search("title", "x", 5).error(), "FTS: column 'title' is not indexable");
}

// A rebuild holds exactly the documents given: rows in rising order, and
// rows out of order or repeated (the last text of a row wins), after
// documents held before.
TEST_F(IndexTest, ReplaceHoldsExactlyTheGivenDocuments) {
  create("docs", "body");
  ASSERT_TRUE(write_fts_documents(*fts_open_index(*io_, dir("docs")).value(), "body",
                                  std::vector<FtsRowUpdate>{{9, "pear"}, {4, "plum pear"}})
                  .ok());
  const struct {
    const char* name;
    std::vector<FtsRowUpdate> updates;
    Rows pear;
    Rows plum;
  } cases[] = {
      {"rising rows", {{1, "pear"}, {2, "plum"}, {5, "pear pear"}}, {5, 1}, {2}},
      {"rows out of order", {{5, "plum"}, {1, "pear"}, {3, "pear plum"}}, {1, 3}, {5, 3}},
      {"a repeated row", {{2, "pear"}, {2, "plum"}, {7, "pear"}}, {7}, {2}},
  };
  for (const auto& c : cases) {
    auto index = fts_open_index(*io_, dir("docs")).value();
    ASSERT_TRUE(replace_fts_documents(*index, "body", c.updates).ok()) << c.name;
    handles_.remove("docs");
    EXPECT_EQ(rows("docs", "body", "pear"), c.pear) << c.name;
    EXPECT_EQ(rows("docs", "body", "plum"), c.plum) << c.name;
  }
}

// Texts of `count` rows, 4 to 19 words each from a vocabulary of 50.
std::vector<FtsRowUpdate> generated_documents(uint64_t count) {
  std::vector<FtsRowUpdate> out;
  for (uint64_t row = 0; row < count; ++row) {
    std::string text;
    for (uint64_t w = 0; w < 4 + row % 16; ++w) {
      text += "word" + std::to_string((row * 7 + w * w * 13) % 50) + (w % 3 == 0 ? "s " : " ");
    }
    out.push_back({row, text});
  }
  return out;
}

// The documents with the text of the row at `at` taken away.
std::vector<FtsRowUpdate> without_text(std::vector<FtsRowUpdate> documents, size_t at) {
  documents[at].text.reset();
  return documents;
}

// A build into a directory without an index gives the same hits, scores and
// order as the documents written into an index in place, whatever stood in
// the directory before (the database of a build that never finished).
TEST_F(IndexTest, NewBuildAnswersAsAnIndexWrittenInPlace) {
  const FtsSchema schema = text_schema({"body"}, "en_stem");
  const struct {
    const char* name;
    std::vector<FtsRowUpdate> documents;
  } cases[] = {
      {"rising rows", {{1, "pear"}, {2, "plum"}, {5, "pear pear plum"}}},
      {"rows out of order", {{5, "plum"}, {1, "pear"}, {3, "pear plum"}}},
      {"a repeated row", {{2, "pear"}, {2, "plum"}, {7, "pear"}}},
      {"no documents", {}},
      {"several commits of the writer", generated_documents(5000)},
      {"parts written side by side and merged",
       generated_documents(2 * kMinBuildPartDocuments + 1)},
      {"rows from the first", {{0, "pear"}, {1, "plum"}, {2, "pear plum"}}},
      {"a row without text among rows from the first",
       {{0, "pear"}, {1, std::nullopt}, {2, "plum pear"}, {3, "plum"}}},
      {"parts with a row without text",
       without_text(generated_documents(2 * kMinBuildPartDocuments + 1), 7)},
  };
  const char* queries[] = {"pear", "plum pear", "word7", "words word12", "word3 word4 word40"};
  for (const auto& c : cases) {
    fs::remove_all(dir("new"));
    fs::remove_all(dir("old"));
    {
      fs::create_directories(dir("new"));
      Xapian::WritableDatabase stray(dir("new"), Xapian::DB_CREATE);
      Xapian::Document doc;
      doc.add_term("XApear");
      stray.add_document(doc);
      stray.commit();
    }
    auto built = fts_build_index(*io_, dir("new"), schema, "body", c.documents);
    ASSERT_TRUE(built.ok()) << c.name << ": " << built.error();
    EXPECT_TRUE(fs::exists(meta_path(dir("new")))) << c.name;
    auto old = fts_create_index(*io_, dir("old"), schema).value();
    ASSERT_TRUE(write_fts_documents(*old, "body", c.documents).ok()) << c.name;
    // Both read back from disk by readers opened now, also after a write
    // that adds a row past the others and removes the first: every hit
    // ranked, and every match unranked in row order.
    const std::vector<FtsRowUpdate> later = {{1'000'000, "pear word7"}, {0, std::nullopt}};
    for (const bool written : {false, true}) {
      if (written) {
        for (const char* name : {"new", "old"}) {
          auto index = find_or_open_fts_index(handles_, *io_, name, dir(name)).value()->index();
          ASSERT_TRUE(write_fts_documents(*index, "body", later).ok()) << c.name;
        }
      }
      handles_.remove("new");
      handles_.remove("old");
      for (const char* query : queries) {
        auto reader = [&](const std::string& name) {
          return find_or_open_fts_index(handles_, *io_, name, dir(name)).value()->reader().value();
        };
        const std::vector<FtsHit> hits = reader("new")->search("body", query, 100'000).value();
        EXPECT_EQ(hits, reader("old")->search("body", query, 100'000).value())
            << c.name << ": " << query;
        Rows sorted;
        for (const FtsHit& hit : hits) sorted.push_back(hit.row);
        std::ranges::sort(sorted);
        for (const char* name : {"new", "old"}) {
          EXPECT_EQ(reader(name)->matching_rows("body", query).value(), sorted)
              << c.name << ": " << name << ": " << query << (written ? " (written)" : "");
        }
      }
    }
    EXPECT_EQ(Xapian::Database(dir("new")).get_doccount(),
              Xapian::Database(dir("old")).get_doccount())
        << c.name;
    // Only the database's files and "meta.json" stay behind.
    for (const auto& entry : fs::directory_iterator(dir("new"))) {
      EXPECT_TRUE(entry.is_regular_file()) << c.name << ": " << entry.path();
    }
  }
}

// A build in parts that cannot remove a part's directory fails and leaves
// no directory behind.
TEST_F(IndexTest, PartsOfAFailedBuildAreRemoved) {
  if (data_parallel_concurrency() < 2) GTEST_SKIP() << "a build in parts needs two threads";
  io_->fail_nth(FaultInjectionFileIo::Op::RemoveDir, 0);
  auto built = fts_build_index(*io_, dir("parts"), text_schema({"body"}, "en_stem"), "body",
                               generated_documents(2 * kMinBuildPartDocuments));
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().rfind("FTS: commit: ", 0), 0u) << built.error();
  EXPECT_FALSE(fs::exists(dir("parts")));
}

// A build that fails or stops at any call leaves either no index (no
// "meta.json": the directory is removed, or is no index to open) or the
// complete one.
TEST_F(IndexTest, InterruptedNewBuildLeavesNoIndexOrAllOfIt) {
  const FtsSchema schema = text_schema({"body"}, "en_stem");
  const std::vector<FtsRowUpdate> documents = {{0, "pear"}, {1, "plum pear"}};
  auto full = fts_build_index(*io_, dir("full"), schema, "body", documents);
  ASSERT_TRUE(full.ok()) << full.error();
  const uint64_t calls = io_->total_calls();
  for (uint64_t n = 0; n <= calls; ++n) {
    fs::remove_all(dir("cut"));
    handles_.remove("cut");
    io_->crash_after(n);
    auto built = fts_build_index(*io_, dir("cut"), schema, "body", documents);
    io_->clear_faults();
    if (!fs::exists(meta_path(dir("cut")))) {
      EXPECT_FALSE(built.ok()) << n;
      EXPECT_FALSE(fts_open_index(*io_, dir("cut")).ok()) << n;
      continue;
    }
    EXPECT_EQ(rows("cut", "body", "pear"), (Rows{0, 1})) << n;
  }
  io_->fail_nth(FaultInjectionFileIo::Op::Sync, 0);
  auto failed = fts_build_index(*io_, dir("synced"), schema, "body", documents);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("FTS: commit: ", 0), 0u) << failed.error();
  EXPECT_FALSE(fs::exists(dir("synced")));
  ASSERT_TRUE(fts_build_index(*io_, dir("synced"), schema, "body", documents).ok());
  EXPECT_EQ(rows("synced", "body", "plum"), Rows{1});
  // An index whose "meta.json" cannot be examined is left as it is.
  io_->fail_nth(FaultInjectionFileIo::Op::Stat, 0);
  EXPECT_FALSE(fts_build_index(*io_, dir("synced"), schema, "body", {}).ok());
  handles_.remove("synced");
  EXPECT_EQ(rows("synced", "body", "plum"), Rows{1});
}

// A rebuild at open that fails keeps the index's unsettled marker, so that
// the next open builds the index again rather than finding none.
TEST_F(IndexTest, AFailedRebuildKeepsItsMarker) {
  const FtsSchema schema = text_schema({"body"}, "en_stem");
  const std::vector<FtsRowUpdate> documents = {{0, "pear"}, {1, "plum pear"}};
  ASSERT_TRUE(fts_build_index(*io_, dir("kept"), schema, "body", documents).ok());
  ASSERT_TRUE(mark_index_unsettled(*io_, dir("kept")).ok());
  const auto rows_of = [&] { return documents; };
  const std::string marker = dir("kept") + "/" + std::string(kUnsettledMarker);
  for (const FaultInjectionFileIo::Op op :
       {FaultInjectionFileIo::Op::Sync, FaultInjectionFileIo::Op::Write}) {
    io_->fail_nth(op, 0);
    auto settled = settle_index(*io_, dir("kept"), "body", rows_of);
    io_->clear_faults();
    ASSERT_FALSE(settled.ok()) << static_cast<int>(op);
    EXPECT_TRUE(fs::exists(marker)) << static_cast<int>(op);
  }
  ASSERT_TRUE(settle_index(*io_, dir("kept"), "body", rows_of).ok());
  EXPECT_FALSE(fs::exists(marker));
  handles_.remove("kept");
  EXPECT_EQ(rows("kept", "body", "plum"), Rows{1});
}

TEST_F(IndexTest, SearchesShareOneReaderAcrossThreads) {
  create("docs", "body");
  std::vector<WrittenRow> w;
  for (uint64_t r = 0; r < 50; ++r)
    w.push_back(tables_.set("Doc", r, 1, S("fox number " + std::to_string(r))));
  ASSERT_TRUE(sync(w).ok());
  auto reader = handles_.get("docs")->reader().value();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        auto hits = reader->search("body", "fox", 100);
        if (!hits.ok() || hits->size() != 50) ++wrong;
      }
    });
  }
  // Commits reload the same reader meanwhile.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sync({tables_.set("Doc", 0, 1, S("fox again"))}).ok());
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(IndexTermsTest, Encodings) {
  EXPECT_EQ(doc_id_term(5), "QD:5");
  EXPECT_EQ(doc_id_term(UINT64_MAX), "QD:-1");
  for (uint64_t row : {uint64_t{0}, uint64_t{258}, UINT64_MAX}) {
    EXPECT_EQ(decode_row(encode_row(row)), row);
  }
  EXPECT_EQ(encode_row(258), std::string("\0\0\0\0\0\0\x01\x02", 8));
  EXPECT_EQ(decode_row("abc"), std::nullopt);
  EXPECT_EQ(text_term("XF1:", "fox"), "XF1:fox");
  // A long term is cut at a character boundary and keeps within the limit.
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "\u00e9";
  const std::string cut = text_term("XF1:", "x" + accents);
  EXPECT_LE(cut.size(), kMaxTermBytes);
  EXPECT_EQ(cut.substr(0, 4 + 199), "XF1:x" + accents.substr(0, 198));
  EXPECT_EQ(cut[4 + 199], '\xff');
  EXPECT_NE(cut, text_term("XF1:", "y" + accents));
}

TEST(IndexDirTest, NamesMustBeOnePathComponent) {
  const std::string bads[] = {"",     ".",  "..",   "a/b",   "/abs",
                              "../x", "x/", "a\\b", "..\\x", std::string("a\0b", 3)};
  for (const std::string& bad : bads) {
    auto r = fts_index_dir("/db", bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "Invalid FTS index name '" + bad + "': it must be one path component");
  }
  for (std::string ok : {"idx", "my index", ".hidden", "a..b", "\u00e9"}) {
    EXPECT_EQ(fts_index_dir("/db", ok).value(), "/db/fts/" + ok);
  }
  EXPECT_EQ(fts_index_dir("/db/", "i").value(), "/db/fts/i");
}

TEST(IndexSchemaTest, MetaJson) {
  FtsSchema schema = text_schema({"body", "title"}, "cjk");
  schema.fields.push_back({"n", FtsFieldKind::U64, {}});
  EXPECT_EQ(decode_meta_json(encode_meta_json(schema)).value(), schema);
  const std::pair<const char*, const char*> bad[] = {
      {"[1]", "invalid meta.json: unsupported format"},
      {"{\"format\": 1}", "invalid meta.json: no field list"},
      {"{\"format\": 1, \"fields\": [{\"name\": \"a\"}]}",
       "invalid meta.json: a field without name or kind"},
      {"{\"format\": 1, \"fields\": [{\"name\": \"a\", \"kind\": \"blob\"}]}",
       "invalid meta.json: unknown field kind 'blob'"},
      {"{\"format\": 1, \"fields\": [{\"name\": \"a\", \"kind\": \"text\", \"tokenizer\": "
       "\"EN_STEM\"}]}",
       "invalid meta.json: field 'a' names no known tokenizer"},
  };
  for (const auto& [text, message] : bad) EXPECT_EQ(decode_meta_json(text).error(), message);
  EXPECT_EQ(decode_meta_json("{").error().rfind("invalid meta.json: ", 0), 0u);
}

}  // namespace
}  // namespace ruvo::fts
