// CREATE FTS INDEX: one document per row position, searchable at once; a
// second creation replaces the documents; the schema kept with the index
// refuses a creation of another shape; the analyzer of each tokenizer name
// decides which words find a row; and every refusal comes before anything is
// made in the database directory.

#include "processor/operator/ddl/create_fts_index.h"

#include <gtest/gtest.h>
#include <xapian.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/test/temp_dir.h"
#include "fts/index.h"
#include "fts/index_dir.h"
#include "fts/index_handle.h"
#include "processor/operator/scan/fts_scan.h"

namespace ruvo::processor {
namespace {

namespace fs = std::filesystem;
using storage::TableColumn;

// Compression is fixed to Uncompressed, so callers choose just the name, the type and whether the
// column is the key.
TableColumn column(std::string name, LogicalType type, bool key = false) {
  return TableColumn{std::move(name), key, CompressionType::Uncompressed, type};
}

// Node table Doc(id key, body, tags) with the bodies given; relationship
// table Link; the database directory is a fresh temporary one.
class CreateFtsIndexTest : public ::testing::Test {
 protected:
  // The tables start without rows, so a test that inserts nothing indexes an empty Doc. Link joins
  // Doc to itself and serves as a name that exists but is not a node table: the refusal cases
  // expect it to be reported as not found.
  void SetUp() override {
    store_->set_db_path(db_.path());
    store_->create_node_table(
        "Doc", {column("id", LogicalType::Int64, true), column("body", LogicalType::String),
                column("tags", LogicalType::List)});
    const uint64_t doc = *store_->node_table_id("Doc");
    store_->create_rel_table("Link", doc, doc, {});
  }

  // The id is the row count read just before the insert, so ids start at 0 and go on across calls:
  // after two bodies the next one gets id 2. The tags cell stays null.
  void insert(const std::vector<Value>& bodies) {
    auto table = store_->node_table_by_name_mut("Doc");
    for (const Value& body : bodies) {
      const auto id = static_cast<int64_t>((*table)->num_rows());
      // A failed ASSERT leaves this helper alone; the calling test goes on with fewer rows.
      ASSERT_TRUE((*table)->insert({Value::make_int64(id), body, Value::null()}, false, 0).ok());
    }
  }

  // Without a tokenizer name the index stems English words: the tokenizer test finds "The runners
  // were running" by "run". Tests that need another shape change a field of the returned copy.
  CreateFtsIndexOp op(std::string name = "idx") const {
    return CreateFtsIndexOp{std::move(name), "Doc", "body", std::nullopt, store_, false};
  }

  // Folds success and refusal into one text, so a test states either with a single comparison.
  // Success is the first cell of the first chunk behind its column name.
  std::string create(const CreateFtsIndexOp& op) const {
    auto out = execute_create_fts_index(op, {});
    if (!out.ok()) return "error: " + out.error().to_string();
    const DataChunk& chunk = out->front();
    return chunk.field_names().front() + "=" + std::string(*chunk.get_str(0, 0));
  }

  // The rows a search of the index finds, best first.
  std::vector<int64_t> search(const std::string& words, const std::string& name = "idx") const {
    auto out = execute_fts_scan(FtsScanOp{name, words, "Doc", "body", store_});
    // A failed scan returns the same empty vector as a search without hits. EXPECT records the
    // failure first, so a test that expects no rows cannot pass on an error; ASSERT is not
    // possible in a function that returns a value.
    EXPECT_TRUE(out.ok()) << out.error().to_string();
    std::vector<int64_t> rows;
    if (!out.ok()) return rows;
    for (uint64_t r = 0; r < out->front().num_rows(); ++r) {
      rows.push_back(*out->front().get_i64(0, r));
    }
    return rows;
  }

  // Asks the Xapian database itself, past the scan, so documents that no word finds are counted
  // too. It is opened anew on each call and so shows the latest commit; opening throws if there is
  // no database.
  uint64_t document_count(const std::string& name = "idx") const {
    Xapian::Database db(db_.path() + "/fts/" + name);
    return db.get_doccount();
  }

  // Looks at the parent of the index directories, so a refusal that had made just that parent
  // would still be noticed.
  bool fts_dir_exists() const { return fs::exists(db_.path() + "/fts"); }

  // Members are destroyed in reverse order, so the fixture releases the store before the temporary
  // directory object goes.
  ruvo::testing::TempDir db_{"fts-create"};
  std::shared_ptr<storage::StorageManager> store_ = std::make_shared<storage::StorageManager>();
};

TEST_F(CreateFtsIndexTest, EveryRowPositionIsADocument) {
  insert({Value::make_string("apple banana"), Value::null(), Value::null(),
          Value::make_string("apples and pears"), Value::make_string("cherry")});
  {
    auto table = store_->node_table_by_name_mut("Doc");
    ASSERT_TRUE((*table)->delete_row(4, false, 0).ok());
  }
  EXPECT_EQ(create(op()), "result=FTS index 'idx' built successfully.");
  // Five positions, 0 to 4, are counted: two texts, two nulls and the deleted row 4. Stemming lets
  // "apples" match "apple", hence two hits, while the deleted "cherry" takes a document but is not
  // found.
  EXPECT_EQ(document_count(), 5u);
  EXPECT_EQ(search("apple").size(), 2u);
  EXPECT_EQ(search("cherry"), std::vector<int64_t>{});
}

TEST_F(CreateFtsIndexTest, EmptyTableGivesAnEmptyIndex) {
  EXPECT_EQ(create(op()), "result=FTS index 'idx' built successfully.");
  // The count also proves that a database was made for no rows, since opening it would throw
  // otherwise.
  EXPECT_EQ(document_count(), 0u);
}

TEST_F(CreateFtsIndexTest, CreatingAgainReplacesTheDocuments) {
  insert({Value::make_string("apple"), Value::make_string("banana")});
  ASSERT_EQ(create(op()), "result=FTS index 'idx' built successfully.");
  // A scan opens and keeps a reader before the index is built again.
  EXPECT_EQ(search("banana"), std::vector<int64_t>{1});
  {
    auto table = store_->node_table_by_name_mut("Doc");
    ASSERT_TRUE((*table)->update_value(1, 1, Value::make_string("cherry")).ok());
  }
  ASSERT_EQ(create(op()), "result=FTS index 'idx' built successfully.");
  ASSERT_EQ(create(op()), "result=FTS index 'idx' built successfully.");
  // Three creations over two rows leave 2 documents, not 6. The missing "banana" below also shows
  // that the scan does not stay on the reader it opened before the rebuild.
  EXPECT_EQ(document_count(), 2u);
  EXPECT_EQ(search("apple"), std::vector<int64_t>{0});
  EXPECT_EQ(search("cherry"), std::vector<int64_t>{1});
  EXPECT_EQ(search("banana"), std::vector<int64_t>{});
}

TEST_F(CreateFtsIndexTest, AnotherShapeUnderTheSameNameIsRefused) {
  insert({Value::make_string("apple")});
  ASSERT_EQ(create(op()), "result=FTS index 'idx' built successfully.");
  // Differs from the first creation in the tokenizer alone, which is enough to make the kept
  // schema disagree. The search at the end shows that the refusal leaves the first index usable.
  CreateFtsIndexOp raw = op();
  raw.tokenizer = "raw";
  EXPECT_EQ(create(raw), "error: FTS: schema mismatch in '" + db_.path() + "/fts/idx'");
  EXPECT_EQ(search("apple"), std::vector<int64_t>{0});
}

TEST_F(CreateFtsIndexTest, RefusalsComeBeforeAnythingIsMade) {
  insert({Value::make_string("apple")});
  const std::string tokenizers = " — supported: en_stem, cjk, default, raw, whitespace";
  const std::string invalid = "': it must be one path component";
  // The cases share one directory, so whatever one of them left behind would show in the checks
  // that follow. An absent tokenizer is accepted, but an empty one is a name and is refused. The
  // explicit length 3 keeps the zero byte in the name, where a plain literal would end at "a". The
  // length limit fits the answer: its fixed text has 32 characters, and 223 + 32 = 255.
  const struct {
    std::string index_name;
    std::string table = "Doc";
    std::string column = "body";
    std::optional<std::string> tokenizer;
    std::string expected;
  } cases[] = {
      {"idx", "Nobody", "body", {}, "Table 'Nobody' not found"},
      {"idx", "Link", "body", {}, "Table 'Link' not found"},
      {"idx", "Doc", "Body", {}, "Column 'Body' not found in 'Doc'"},
      {"idx", "Doc", "body", "EN_STEM", "Unknown FTS tokenizer 'EN_STEM'" + tokenizers},
      {"idx", "Doc", "body", "", "Unknown FTS tokenizer ''" + tokenizers},
      {"../x", "Doc", "body", {}, "FTS: Invalid FTS index name '../x" + invalid},
      {"a/b", "Doc", "body", {}, "FTS: Invalid FTS index name 'a/b" + invalid},
      {"a\\b", "Doc", "body", {}, "FTS: Invalid FTS index name 'a\\b" + invalid},
      {"..", "Doc", "body", {}, "FTS: Invalid FTS index name '.." + invalid},
      {".", "Doc", "body", {}, "FTS: Invalid FTS index name '." + invalid},
      {"", "Doc", "body", {}, "FTS: Invalid FTS index name '" + invalid},
      {std::string("a\0b", 3),
       "Doc",
       "body",
       {},
       "FTS: Invalid FTS index name '" + std::string("a\0b", 3) + invalid},
      {std::string(224, 'n'),
       "Doc",
       "body",
       {},
       "FTS: index name of 224 bytes is too long (at most 223)"},
      {"idx", "Doc", "tags", {}, "FTS: column 'tags' is not indexable"},
      {"idx", "Doc", "id", {}, "FTS: column 'id' is not indexable"},
  };
  for (const auto& c : cases) {
    CreateFtsIndexOp o{c.index_name, c.table, c.column, c.tokenizer, store_, false};
    EXPECT_EQ(create(o), "error: " + c.expected) << c.index_name;
    EXPECT_FALSE(fts_dir_exists()) << c.index_name;
  }
  // Checks the whole database directory, not just its fts part, before the creation below is
  // allowed to fill it.
  EXPECT_TRUE(fs::is_empty(db_.path()));
  // The longest name the answer can hold is taken.
  EXPECT_EQ(create(op(std::string(223, 'n'))),
            "result=FTS index '" + std::string(223, 'n') + "' built successfully.");
}

// A database in memory has nowhere to keep an index: it is refused, not
// reported built.
TEST_F(CreateFtsIndexTest, DatabaseWithoutDirectoryRefusesTheIndex) {
  insert({Value::make_string("apple")});
  store_->set_db_path(std::string(fts::kMemoryPath));
  EXPECT_EQ(create(op()),
            "error: CREATE FTS INDEX requires a disk-backed database (the FTS index lives on "
            "disk; in-memory databases are not supported)");
  // An invalid name is reported ahead of the in-memory refusal, though both apply here. The first
  // 35 characters are the message up to the quoted name.
  EXPECT_EQ(create(op("../x")).substr(0, 35), "error: FTS: Invalid FTS index name ");
  EXPECT_FALSE(fts_dir_exists());
}

TEST_F(CreateFtsIndexTest, SecondWriterIsRefusedAndNothingIsCommitted) {
  insert({Value::make_string("apple")});
  ASSERT_EQ(create(op()), "result=FTS index 'idx' built successfully.");
  {
    auto table = store_->node_table_by_name_mut("Doc");
    ASSERT_TRUE((*table)->update_value(0, 1, Value::make_string("banana")).ok());
  }
  {
    // Holds Xapian's write lock on the index until the block ends, so the creation inside cannot
    // get a writer. The body is already "banana" by then, so a rebuild that got through would show
    // in the searches below.
    Xapian::WritableDatabase holder(db_.path() + "/fts/idx", Xapian::DB_OPEN);
    EXPECT_EQ(create(op()).substr(0, 18), "error: FTS: writer");
  }
  // The index still holds the documents of the first creation.
  EXPECT_EQ(search("apple"), std::vector<int64_t>{0});
  EXPECT_EQ(search("banana"), std::vector<int64_t>{});
  EXPECT_EQ(document_count(), 1u);
}

TEST_F(CreateFtsIndexTest, TokenizerDecidesWhatFindsARow) {
  const struct {
    std::optional<std::string> tokenizer;
    std::string body;
    std::string finds;
    std::string misses;
  } cases[] = {
      {std::nullopt, "The runners were running", "run", "walk"},
      {"en_stem", "Connected devices", "connection", "disconnected"},
      {"default", "Running fast", "running", "run"},
      {"default", std::string(40, 'a') + " short", "short", std::string(40, 'a')},
      {"raw", "Whole Text", "Whole Text", "Whole"},
      {"whitespace", "Hello, World", "Hello,", "hello,"},
      {"cjk", "東京都", "京都", "大阪"},
  };
  // Each case gets its own index name, since another tokenizer under a used name would be refused.
  // The counter is raised while naming, so the third case builds "t2" and its row is 3 - 1 = 2.
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "t" + std::to_string(n++);
    // One live row per index: the row of this case.
    insert({Value::make_string(c.body)});
    const int64_t row = static_cast<int64_t>(n - 1);
    CreateFtsIndexOp o = op(name);
    o.tokenizer = c.tokenizer;
    ASSERT_EQ(create(o), "result=FTS index '" + name + "' built successfully.");
    EXPECT_EQ(search(c.finds, name), std::vector<int64_t>{row}) << name << " " << c.finds;
    EXPECT_EQ(search(c.misses, name), std::vector<int64_t>{}) << name << " " << c.misses;
    auto table = store_->node_table_by_name_mut("Doc");
    // Without this, later indexes would also hold the earlier bodies: "running" in "t2" would find
    // row 0, "The runners were running", besides row 2.
    ASSERT_TRUE((*table)->delete_row(static_cast<uint64_t>(row), false, 0).ok());
  }
}

TEST(FtsSchemaOf, ColumnTypesGiveFieldKinds) {
  const std::vector<TableColumn> columns = {
      column("id", LogicalType::Serial),      column("doc_id", LogicalType::String),
      column("title", LogicalType::String),   column("n32", LogicalType::Int32),
      column("u8", LogicalType::UInt8),       column("ratio", LogicalType::Float),
      column("flag", LogicalType::Bool),      column("day", LogicalType::Date),
      column("at", LogicalType::TimestampTz), column("blob", LogicalType::Blob),
      column("list", LogicalType::List),      column("span", LogicalType::Interval),
  };
  const fts::FtsSchema schema = fts_schema_of(columns, "cjk");
  using fts::FtsFieldKind;
  // The order counts, as whole vectors are compared: doc_id comes first although it is the second
  // column, and it is I64 in spite of its String type. The Blob, List and Interval columns give no
  // field, and the tokenizer goes to the text field alone.
  const std::vector<fts::FtsField> expected = {
      {"doc_id", FtsFieldKind::I64, ""},    {"id", FtsFieldKind::I64, ""},
      {"title", FtsFieldKind::Text, "cjk"}, {"n32", FtsFieldKind::I64, ""},
      {"u8", FtsFieldKind::U64, ""},        {"ratio", FtsFieldKind::F64, ""},
      {"flag", FtsFieldKind::Bool, ""},     {"day", FtsFieldKind::Date, ""},
      {"at", FtsFieldKind::Date, ""},
  };
  EXPECT_EQ(schema.fields, expected);
}

}  // namespace
}  // namespace ruvo::processor
