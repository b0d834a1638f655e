// The full-text match counter over a small index: the least document
// frequency of the query's terms, the document count for a query without
// terms, and no answer for everything it cannot or must not open.

#include "main/storage_fts_match_counter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fts/index.h"
#include "fts/index_dir.h"
#include "fts/index_schema.h"
#include "fts/index_writer.h"
#include "main/database.h"

namespace ruvo::main {
namespace {

namespace fs = std::filesystem;

class FtsCounterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ruvo-fts-count-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    auto opened = Database::open(dir_ + "/db");
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    db_ = *opened;
  }
  void TearDown() override {
    db_.reset();
    fs::remove_all(dir_);
  }

  // An index "docs" over column "body" holding the texts as rows 0, 1, ...
  void make_index(std::string_view name, const std::vector<std::string>& texts,
                  bool register_in_catalog = true) {
    auto dir = fts::fts_index_dir(db_->path(), name);
    ASSERT_TRUE(dir.ok());
    auto index = fts::fts_create_index(db_->io(), *dir, fts::text_schema({"body"}, "en_stem"));
    ASSERT_TRUE(index.ok()) << index.error();
    std::vector<fts::FtsRowUpdate> updates;
    for (size_t i = 0; i < texts.size(); ++i) updates.push_back({i, texts[i]});
    ASSERT_TRUE(fts::write_fts_documents(**index, "body", updates).ok());
    if (register_in_catalog) {
      auto catalog = db_->catalog()->lock();
      ASSERT_TRUE(catalog->register_fts_index(std::string(name), "Doc", "body").ok());
    }
  }

  StorageFtsMatchCounter counter() const {
    return StorageFtsMatchCounter(db_->storage().shared_storage_manager(), db_->catalog(),
                                  db_->shared_io());
  }

  std::string dir_;
  std::shared_ptr<Database> db_;
};

TEST_F(FtsCounterFixture, LeastTermFrequencyBoundedByTheDocuments) {
  // 100 documents: "apple" in 40 (as "apples" in half of them, stemmed
  // alike), "pear" in 25, every one holds "fruit".
  std::vector<std::string> texts;
  for (int i = 0; i < 100; ++i) {
    std::string text = "fruit";
    if (i < 40) text += i % 2 ? " apples" : " apple";
    if (i >= 30 && i < 55) text += " pear";
    texts.push_back(text);
  }
  make_index("docs", texts);
  const StorageFtsMatchCounter count = counter();
  struct Case {
    const char* column;
    const char* query;
    std::optional<uint64_t> expected;
  };
  const Case cases[] = {
      {"body", "apple", 40},
      {"body", "Apples", 40},
      {"body", "apple pear", 25},
      {"body", "fruit", 100},
      {"body", "", 100},
      {"body", "kiwi", 0},
      {"title", "apple", std::nullopt},
      {"doc_id", "1", std::nullopt},
      // The query is parsed first: AND and OR are no terms, a phrase's
      // words are, and a query that does not parse has no estimate.
      {"body", "apple AND pear", 25},
      {"body", "apple OR fruit", 40},
      {"body", "\"fruit apple\" AND pear", 25},
      {"body", "\"fruit\"", 100},
      {"body", "apple AND", std::nullopt},
      {"body", "OR apple", std::nullopt},
      {"body", "apple AND OR pear", std::nullopt},
      {"body", "\"apple pear", std::nullopt},
      {"body", "AND", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count.count("docs", c.column, c.query), c.expected) << c.column << " " << c.query;
  }
}

TEST_F(FtsCounterFixture, NoAnswerForWhatItMustNotOpen) {
  make_index("empty", {});
  make_index("hidden", {"apple"}, false);
  const StorageFtsMatchCounter count = counter();
  EXPECT_EQ(count.count("empty", "body", "apple"), 0u);
  // Known to the catalog only by name: nothing is opened or registered.
  EXPECT_EQ(count.count("hidden", "body", "apple"), std::nullopt);
  for (const char* name : {"missing", "../db", "a/b", "a\\b", "..", ".", ""}) {
    (void)db_->catalog()->lock()->register_fts_index(name, "Doc", "body");
    EXPECT_EQ(count.count(name, "body", "apple"), std::nullopt) << name;
    EXPECT_EQ(db_->storage().storage_manager().fts_indexes().get(name), nullptr) << name;
  }
  // Created later, the same name is opened and kept for the next call.
  make_index("missing", {"apple pie", "apple"}, false);
  EXPECT_EQ(count.count("missing", "body", "apple"), 2u);
  EXPECT_NE(db_->storage().storage_manager().fts_indexes().get("missing"), nullptr);
}

TEST(FtsCounter, InMemoryDatabaseHasNoAnswer) {
  auto db = Database::open(":memory:");
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE((*db)->catalog()->lock()->register_fts_index("docs", "Doc", "body").ok());
  const StorageFtsMatchCounter count((*db)->storage().shared_storage_manager(), (*db)->catalog(),
                                     (*db)->shared_io());
  EXPECT_EQ(count.count("docs", "body", "apple"), std::nullopt);
}

}  // namespace
}  // namespace ruvo::main
