// The full-text scan over an index on disk: hits best first with stale ones
// dropped, the reuse of the opened index, the node scan restricted to the
// hits, and the inputs it refuses: a database without a directory, index
// names and links that lead out of "<db>/fts", and damaged index
// directories. A recording file system shows what the scan looks at.

#include "processor/operator/scan/fts_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/test/temp_dir.h"
#include "fts/index.h"
#include "fts/index_dir.h"
#include "fts/index_writer.h"
#include "processor/execution_error.h"
#include "processor/operator/scan/node_scan.h"
#include "processor/test/eval_fixture.h"
#include "processor/test/executor_fixture.h"

namespace ruvo::processor {
namespace {

namespace fs = std::filesystem;
using storage::TableColumn;

// The local file system, remembering every path it is asked about.
class RecordingFileIo : public PosixFileIo {
 public:
  // Each override notes the path before it forwards the call, so a path is recorded even when the
  // real call then fails. What gets noted is the argument alone: a target that canonical_path()
  // resolves to does not show up unless it is asked about in turn.
  IoResult<std::unique_ptr<OpenFile>> open(const std::string& path, OpenMode mode,
                                           Links links) override {
    note(path);
    return PosixFileIo::open(path, mode, links);
  }
  IoResult<std::optional<uint64_t>> file_size(const std::string& path) override {
    note(path);
    return PosixFileIo::file_size(path);
  }
  IoResult<FileKind> file_kind(const std::string& path) override {
    note(path);
    return PosixFileIo::file_kind(path);
  }
  IoResult<std::string> canonical_path(const std::string& path) override {
    note(path);
    return PosixFileIo::canonical_path(path);
  }
  // Hands over the paths noted so far and leaves the list empty. Tests call it twice: once to
  // throw away what setup or an earlier scan touched, and again after the step under test to see
  // only what that step looked at.
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(paths_, {});
  }

 private:
  void note(const std::string& path) {
    std::lock_guard lock(mu_);
    paths_.push_back(path);
  }
  std::mutex mu_;
  std::vector<std::string> paths_;
};

// Serves as the node scan's predicate_mask callback: one flag per row of the chunk, in row order.
// An evaluation error is returned to the caller rather than turned into flags.
Result<std::vector<bool>, ExecutionError> true_rows(const parser::Expression& predicate,
                                                    const DataChunk& chunk) {
  static const EvalContext eval = testing::context();
  RUVO_ASSIGN_OR_RETURN(TypedArray flags, evaluate(eval, predicate, chunk));
  std::vector<bool> mask;
  for (int64_t r = 0; r < flags.length(); ++r) {
    // Comparing with a true Bool makes every other result, such as false, drop the row.
    mask.push_back(flags.get_value(r) == Value::make_bool(true));
  }
  return mask;
}

// A database directory with the node table Doc(id key, body) and the index
// "idx" on Doc.body holding rows 0..4 and a document for row 99, which the
// table does not have. Row 3 is deleted after it was indexed.
class FtsScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage_->set_db_path(db_.path());
    storage_->create_node_table(
        "Doc", {TableColumn{"id", true, CompressionType::Uncompressed, LogicalType::Int64},
                TableColumn{"body", false, CompressionType::Uncompressed, LogicalType::String}});
    const std::vector<std::string> bodies = {"apple banana", "apple apple apple", "cherry", "apple",
                                             "banana"};
    std::vector<fts::FtsRowUpdate> docs;
    {
      auto table = storage_->node_table_by_name_mut("Doc");
      for (size_t i = 0; i < bodies.size(); ++i) {
        ASSERT_TRUE((*table)
                        ->insert({Value::make_int64(static_cast<int64_t>(i)),
                                  Value::make_string(bodies[i])},
                                 false, 0)
                        .ok());
        // The position i is the document's id in the index, the row's offset in the fresh table
        // and the value of its "id" column. The tests rely on these three agreeing when they
        // compare hits with plain numbers.
        docs.push_back({i, bodies[i]});
      }
      // The delete reaches only the table. Document 3, "apple", is still written to the index
      // below, which is what makes it a stale hit.
      ASSERT_TRUE((*table)->delete_row(3, false, 0).ok());
    }
    docs.push_back({99, "apple"});
    index_ = create_index("idx");
    ASSERT_TRUE(fts::write_fts_documents(*index_, "body", docs).ok());
  }

  // Creates an index over "body" under "<db>/fts" without registering it in storage_, so the first
  // scan of that name has to open it from disk. A failure is reported with EXPECT because ASSERT
  // macros need a function returning void.
  std::shared_ptr<const fts::FtsIndex> create_index(const std::string& name) {
    auto made = fts::fts_create_index(*io_, fts::fts_index_dir(db_.path(), name).value(),
                                      fts::text_schema({"body"}, "en_stem"));
    EXPECT_TRUE(made.ok()) << made.error();
    return made.ok() ? *made : nullptr;
  }

  // The operator shares storage_ and io_ with the fixture, so later changes to storage_ affect it
  // and its file accesses land in the recorder. Tests that need another table or no storage edit
  // the returned copy.
  FtsScanOp scan(std::string index, std::string query, std::string column = "body") {
    return FtsScanOp{std::move(index), std::move(query), "Doc", std::move(column), storage_, io_};
  }

  // The ids in column `column` of the first chunk, in order.
  static std::vector<int64_t> ids_in(const std::vector<DataChunk>& out, size_t column = 0) {
    std::vector<int64_t> ids;
    for (uint64_t r = 0; r < out.front().num_rows(); ++r) {
      ids.push_back(*out.front().get_i64(column, r));
    }
    return ids;
  }

  // Whether every path asked about lies inside "<db>/fts".
  bool only_inside_fts(const std::vector<std::string>& paths) const {
    const std::string root = db_.path() + "/fts";
    return std::ranges::all_of(
        paths, [&](const std::string& p) { return p == root || p.starts_with(root + "/"); });
  }

  // Members are destroyed in reverse order, so the fixture lets go of index_, storage_ and io_
  // before the directory objects declared ahead of them.
  ruvo::testing::TempDir db_{"fts-scan"};
  ruvo::testing::TempDir outside_{"fts-outside"};
  std::shared_ptr<RecordingFileIo> io_ = std::make_shared<RecordingFileIo>();
  std::shared_ptr<storage::StorageManager> storage_ = std::make_shared<storage::StorageManager>();
  std::shared_ptr<const fts::FtsIndex> index_;
};

TEST_F(FtsScanTest, HitsComeBestFirstWithoutStaleRows) {
  auto out = execute_fts_scan(scan("idx", "apple"));
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  ASSERT_EQ(out->size(), 1u);
  const DataChunk& chunk = out->front();
  EXPECT_EQ(chunk.field_names(), (std::vector<std::string>{"doc_id", "score"}));
  EXPECT_EQ(chunk.column_types(),
            (std::vector<PhysicalType>{PhysicalType::Int64, PhysicalType::Double}));
  // Row 3 is deleted and row 99 is beyond the table.
  EXPECT_EQ(ids_in(*out), (std::vector<int64_t>{1, 0}));
  // Row 1 has "apple" three times and row 0 once beside "banana", so the first score must be
  // strictly higher.
  EXPECT_GT(*chunk.get_f64(1, 0), *chunk.get_f64(1, 1));

  // A row whose column no longer holds a String is stale too.
  ASSERT_TRUE((*storage_->node_table_by_name_mut("Doc"))->update_value(1, 1, Value()).ok());
  auto changed = execute_fts_scan(scan("idx", "apple"));
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(ids_in(*changed), (std::vector<int64_t>{0}));

  auto none = execute_fts_scan(scan("idx", "durian"));
  ASSERT_TRUE(none.ok()) << none.error().to_string();
  ASSERT_EQ(none->size(), 1u);
  // A query without hits still yields one chunk with both columns, so consumers find the same
  // layout with zero rows.
  EXPECT_EQ(none->front().num_columns(), 2u);
  EXPECT_EQ(none->front().num_rows(), 0u);
}

TEST_F(FtsScanTest, WithoutTheTableTheHitsStayAsIndexed) {
  FtsScanOp op = scan("idx", "apple");
  op.table_name = "Gone";
  auto out = execute_fts_scan(op);
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  std::vector<int64_t> ids = ids_in(*out);
  // Documents 3 and 99 hold the same text, so the test sorts the ids instead of relying on their
  // order.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int64_t>{0, 1, 3, 99}));
}

TEST_F(FtsScanTest, TheOpenedIndexIsRegisteredAndReused) {
  ASSERT_TRUE(execute_fts_scan(scan("idx", "apple")).ok());
  // Setup registers nothing, so a handle found here was put there by the first scan.
  const std::shared_ptr<fts::FtsIndexHandle> handle = storage_->get_fts_index("idx");
  ASSERT_NE(handle, nullptr);
  io_->take();
  // A different query word shows that the index is reused, not an earlier answer. The pointer
  // comparison below would fail if the scan had registered a new handle.
  ASSERT_TRUE(execute_fts_scan(scan("idx", "cherry")).ok());
  EXPECT_EQ(storage_->get_fts_index("idx"), handle);
  // The second scan examines "meta.json" but opens nothing.
  for (const std::string& path : io_->take()) EXPECT_TRUE(only_inside_fts({path})) << path;
}

TEST_F(FtsScanTest, NodeScanKeepsTheHitsInTheirOrder) {
  planner::LogicalScanNode node;
  node.table_name = "Doc";
  node.alias = "d";
  node.columns = {"id", "body"};
  node.fts_query = planner::LogicalFtsScan{"idx", "apple banana", "Doc", "body", 0};
  ScanContext ctx;
  ctx.storage = storage_;
  ctx.io = io_;
  // The expected order comes from running the full-text scan directly, so the test fixes no
  // scores. Either word is enough for a hit: row 1 has only "apple" and row 4 only "banana".
  auto all = execute_fts_scan(scan("idx", "apple banana"));
  ASSERT_TRUE(all.ok());
  std::vector<int64_t> expected = ids_in(*all);
  ASSERT_EQ(expected.size(), 3u);  // rows 0, 1 and 4, in score order

  auto out = execute_scan_node(node, nullptr, ctx);
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  // "d._id" is appended although node.columns does not ask for it, and it carries the row offset
  // compared below.
  EXPECT_EQ(out->front().field_names(), (std::vector<std::string>{"d.id", "d.body", "d._id"}));
  EXPECT_EQ(ids_in(*out, 2), expected);

  // The scan's own predicate narrows the hits and keeps their order.
  node.predicate = testing::parse_expression("id <> 1");
  ctx.predicate_mask = &true_rows;
  auto narrowed = execute_scan_node(node, nullptr, ctx);
  ASSERT_TRUE(narrowed.ok()) << narrowed.error().to_string();
  // Removes the value 1, not the element at index 1, leaving rows 0 and 4 in their score order.
  std::erase(expected, 1);
  EXPECT_EQ(ids_in(*narrowed, 2), expected);

  ctx.storage = nullptr;
  auto bare = execute_scan_node(node, nullptr, ctx);
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error().to_string(), "Table catalog required for FTS scan");
}

TEST_F(FtsScanTest, DatabaseWithoutDirectoryIsRefused) {
  const std::string message =
      "FTS scan requires a disk-backed database (the FTS index lives on disk; in-memory DBs are "
      "not supported)";
  // Drops the paths noted while setup built the index, so the empty list at the end proves that
  // both refusals came before any file access.
  io_->take();
  storage_->set_db_path(":memory:");
  auto memory = execute_fts_scan(scan("idx", "apple"));
  ASSERT_FALSE(memory.ok());
  EXPECT_EQ(memory.error().to_string(), message);
  FtsScanOp no_storage = scan("idx", "apple");
  no_storage.storage = nullptr;
  auto bare = execute_fts_scan(no_storage);
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error().to_string(), message);
  EXPECT_TRUE(io_->take().empty());
}

// Names that are not one plain path component are refused before any file
// is looked at; a link in "<db>/fts" leading elsewhere is refused without
// opening anything through it.
TEST_F(FtsScanTest, NamesAndLinksLeadingOutOfTheIndexDirectoryAreRefused) {
  io_->take();
  for (const std::string& name : {std::string("../x"), std::string("a/b"), outside_.path(),
                                  std::string(".."), std::string("a\\b"), std::string()}) {
    SCOPED_TRACE(name);
    auto out = execute_fts_scan(scan(name, "apple"));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().to_string(),
              "Invalid FTS index name '" + name + "': it must be one path component");
    // Besides checking, this empties the recorder for the next name.
    EXPECT_TRUE(io_->take().empty());
  }

  // A complete index outside the database, reached through a link.
  auto made = fts::fts_create_index(*io_, outside_.file("elsewhere"),
                                    fts::text_schema({"body"}, "en_stem"));
  ASSERT_TRUE(made.ok()) << made.error();
  // "linked" is a single path component and passes the name check; the refusal has to come from
  // finding out where the link leads.
  fs::create_directory_symlink(outside_.file("elsewhere"), db_.file("fts/linked"));
  io_->take();
  auto linked = execute_fts_scan(scan("linked", "apple"));
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().to_string(), "FTS index 'linked' at '" + db_.file("fts/linked") +
                                            "' lies outside the database's 'fts' directory");
  // A refused index must not be registered, or a later scan could find its handle.
  EXPECT_EQ(storage_->get_fts_index("linked"), nullptr);
  EXPECT_TRUE(only_inside_fts(io_->take()));
}

TEST_F(FtsScanTest, MissingOrDamagedIndexIsAClearError) {
  // Not created, although a handle of that name is registered.
  storage_->register_fts_index("ghost", std::make_shared<fts::FtsIndexHandle>(index_));
  // The registered handle wraps the healthy "idx", so a scan that relied on the registry alone
  // would return hits. The error shows that the directory on disk is checked as well.
  auto ghost = execute_fts_scan(scan("ghost", "apple"));
  ASSERT_FALSE(ghost.ok());
  EXPECT_EQ(ghost.error().to_string(), "FTS index 'ghost' not found on disk at '" +
                                           db_.file("fts/ghost") +
                                           "' (run CREATE FTS INDEX first)");

  // Builds a valid index, then passes its directory to `hurt`. No scan has run on that name, so no
  // handle opened before the damage can hide it.
  const auto damage = [&](const std::string& name,
                          const std::function<void(const std::string&)>& hurt) {
    create_index(name);
    hurt(db_.file("fts/" + name));
  };
  const auto write = [](const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the next scan reads it.
    std::ofstream(path, std::ios::trunc) << text;
  };
  damage("garbled_meta",
         [&](const std::string& dir) { write(dir + "/meta.json", "{\"format\": 1, \"fie"); });
  damage("no_store", [&](const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename() != "meta.json") fs::remove_all(e.path());
    }
  });
  damage("cut_store", [&](const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename() != "meta.json" && e.is_regular_file()) {
        // Keeps the first third of each file, rounded down: 100 bytes become 33. The metadata
        // stays whole, so the damage lies in the store alone.
        fs::resize_file(e.path(), fs::file_size(e.path()) / 3);
      }
    }
  });
  for (const char* name : {"garbled_meta", "no_store", "cut_store"}) {
    SCOPED_TRACE(name);
    auto out = execute_fts_scan(scan(name, "apple"));
    ASSERT_FALSE(out.ok()) << "rows: " << out->front().num_rows();
    const std::string text = out.error().to_string();
    // Damage may surface while opening the index or only when its reader is made, so either prefix
    // is accepted.
    EXPECT_TRUE(text.starts_with("FTS: open index '" + std::string(name) + "': ") ||
                text.starts_with("FTS: reader: "))
        << text;
  }

  auto wrong_column = execute_fts_scan(scan("idx", "apple", "title"));
  ASSERT_FALSE(wrong_column.ok());
  EXPECT_EQ(wrong_column.error().to_string(), "FTS: column 'title' not found in index 'idx'");

  damage("no_doc_id", [&](const std::string& dir) {
    // This metadata is well-formed and still lists "body", so neither parsing nor the column
    // lookup explains the failure; only the doc_id field is gone.
    write(dir + "/meta.json",
          R"({"format": 1, "fields": [{"name": "body", "kind": "text", "tokenizer": "en_stem"}]})");
  });
  auto no_doc_id = execute_fts_scan(scan("no_doc_id", "apple"));
  ASSERT_FALSE(no_doc_id.ok());
  EXPECT_EQ(no_doc_id.error().to_string(), "FTS: internal doc_id field missing");
}

}  // namespace
}  // namespace ruvo::processor
