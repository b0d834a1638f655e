/*
 * Exercises saving a catalog to catalog.json in a database directory and loading it back, on real
 * files in a temporary directory. Documents are compared byte by byte, then damaged, made
 * inconsistent or replaced by things that are not files, to pin which loads are refused and with
 * what message. The later tests pass save_catalog a file layer that fails or stops at a chosen
 * call, and check that the file still holds one whole catalog. The last one runs saves and reads
 * of one directory on several threads.
 */
#include "catalog/catalog_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fault_injection_file_io.h"
#include "base/test/temp_dir.h"
#include "catalog/catalog.h"
#include "catalog/shared_catalog.h"

namespace ruvo {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk, which the exact comparisons need. A file that
// cannot be opened gives an empty string instead of an error; the concurrent test relies on this
// before the first save has landed.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole content, bypassing save_catalog, so a test can plant any bytes. The stream is
// flushed and closed when it goes out of scope, before the caller loads the file.
void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Names in the directory other than catalog.json.
std::vector<std::string> other_files(const fs::path& dir) {
  // The order is whatever the directory iterator yields, so a caller that compares more than
  // emptiness has to sort the result first.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename() != "catalog.json") names.push_back(e.path().filename().string());
  }
  return names;
}

class CatalogFileTest : public ::testing::Test {
 protected:
  // Must stay above dir: members are initialised in declaration order, and dir is built from this
  // one's path.
  testing::TempDir tmp_{"ruvo-catalog"};
  const fs::path dir{tmp_.path()};
};

constexpr std::string_view kEmptyDocument =
    "{\n"
    "  \"entries\": {},\n"
    "  \"name_to_id\": {},\n"
    "  \"next_id\": 0,\n"
    "  \"version\": 0,\n"
    "  \"projected_graphs\": {},\n"
    "  \"fts_indexes\": {},\n"
    "  \"type_aliases\": {},\n"
    "  \"table_comments\": {}\n"
    "}";

// The document of person_catalog(), without a checksum member. Tests edit it by searching for
// fragments such as "\"next_id\": 1" with their exact spacing, so a change of layout here has to
// be carried into those patterns and into the line and column numbers they expect.
constexpr std::string_view kPersonDocument =
    "{\n"
    "  \"entries\": {\n"
    "    \"0\": {\n"
    "      \"NodeTable\": {\n"
    "        \"table_id\": 0,\n"
    "        \"name\": \"Person\",\n"
    "        \"columns\": [\n"
    "          {\n"
    "            \"name\": \"id\",\n"
    "            \"logical_type\": \"Int64\",\n"
    "            \"is_primary_key\": true,\n"
    "            \"compression\": \"Uncompressed\",\n"
    "            \"default_value\": null\n"
    "          },\n"
    "          {\n"
    "            \"name\": \"name\",\n"
    "            \"logical_type\": \"String\",\n"
    "            \"is_primary_key\": false,\n"
    "            \"compression\": \"Uncompressed\",\n"
    "            \"default_value\": null\n"
    "          }\n"
    "        ],\n"
    "        \"primary_key_column\": 0,\n"
    "        \"index_type\": null,\n"
    "        \"index_name\": null\n"
    "      }\n"
    "    }\n"
    "  },\n"
    "  \"name_to_id\": {\n"
    "    \"Person\": 0\n"
    "  },\n"
    "  \"next_id\": 1,\n"
    "  \"version\": 1,\n"
    "  \"projected_graphs\": {},\n"
    "  \"fts_indexes\": {},\n"
    "  \"type_aliases\": {},\n"
    "  \"table_comments\": {}\n"
    "}";

// The smallest catalog with content: Person takes id 0, which leaves next_id and version at 1.
// Tests that add to it count on the next id being 1.
Catalog person_catalog() {
  Catalog c;
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in a
  // function that returns a Catalog.
  EXPECT_EQ(c.create_node_table("Person", {make_catalog_column("id", LogicalType::Int64, true),
                                           make_catalog_column("name", LogicalType::String)}),
            CatalogOutcome::created(0));
  return c;
}

TEST_F(CatalogFileTest, ExactDocuments) {
  EXPECT_EQ(Catalog{}.write_json(), kEmptyDocument);
  EXPECT_EQ(person_catalog().write_json(), kPersonDocument);

  SharedCatalog shared(person_catalog());
  ASSERT_TRUE(save_catalog(dir.string(), shared).ok());
  // The file ends in the CRC-32 of the document.
  std::string saved(kPersonDocument);
  // The document ends in a newline and a brace. Those two characters give way to a comma, the
  // checksum member and a new ending, so the checksum is the last member and everything before it
  // is the plain document.
  saved.replace(saved.size() - 2, 2, ",\n  \"checksum\": \"f43af2c3\"\n}");
  EXPECT_EQ(read_file(dir / "catalog.json"), saved);
  EXPECT_TRUE(other_files(dir).empty());
}

// A changed byte anywhere in the file refuses the load, naming it; a file
// without the checksum member (written before it) loads unchecked.
TEST_F(CatalogFileTest, DamagedFilesAreRefused) {
  const std::string path = (dir / "catalog.json").string();
  SharedCatalog shared(person_catalog());
  ASSERT_TRUE(save_catalog(dir.string(), shared).ok());
  const std::string saved = read_file(dir / "catalog.json");
  // Every seventh byte is tried, which keeps the number of loads small while still reaching names,
  // numbers, punctuation and indentation over the whole length of the file.
  for (size_t at = 0; at < saved.size(); at += 7) {
    std::string damaged = saved;
    // Flipping one bit guarantees a byte that differs from the original, so no round tests an
    // undamaged file. A space (0x20) becomes '0' (0x30), for example, and '{' (0x7B) becomes 'k'
    // (0x6B). Each round starts from a new copy, so exactly one byte is wrong.
    damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
    write_file(path, damaged);
    auto loaded = load_catalog(dir.string());
    ASSERT_FALSE(loaded.ok()) << at;
    EXPECT_NE(loaded.error().to_string().find(path), std::string::npos) << loaded.error();
  }
  write_file(path, std::string(kPersonDocument));
  auto old = load_catalog(dir.string());
  ASSERT_TRUE(old.ok()) << old.error();
  EXPECT_EQ(*old, person_catalog());
}

TEST_F(CatalogFileTest, SaveAndLoadRoundTrip) {
  // A directory without catalog.json gives a new catalog and writes nothing.
  auto fresh = load_catalog(dir.string());
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(*fresh, Catalog{});
  EXPECT_FALSE(fs::exists(dir / "catalog.json"));

  SharedCatalog shared(person_catalog());
  {
    // The guard has to be gone before save_catalog runs: the catalog can be reached only through
    // its lock, and the mutex is not recursive, so saving inside this block would block on itself.
    auto c = shared.lock();
    // Tables, sequences and macros draw ids from one counter: Person has 0, so the sequence gets 1
    // and the macro 2.
    ASSERT_EQ(c->create_sequence("seq", 1, 1, 1, 10, false), CatalogOutcome::created(1));
    ASSERT_EQ(c->create_macro("add2", {"x"}, {{"y", "2"}}, "x + y"), CatalogOutcome::created(2));
    ASSERT_TRUE(c->create_index("Person", "pk", IndexType::Art, "id").ok());
    ASSERT_TRUE(c->create_type_alias("MyInt", "INT64").ok());
    ASSERT_TRUE(c->create_projected_graph({"G", "NATIVE", std::nullopt}).ok());
    ASSERT_TRUE(c->register_fts_index("f", "Person", "name").ok());
    c->set_table_comment("Person", "people");
  }
  ASSERT_TRUE(save_catalog(dir.string(), shared).ok());
  const std::string first = read_file(dir / "catalog.json");
  // Saving an unchanged catalog again must give the same bytes, so nothing in the file may depend
  // on the time or on the number of saves.
  ASSERT_TRUE(save_catalog(dir.string(), shared).ok());
  EXPECT_EQ(read_file(dir / "catalog.json"), first);

  auto loaded = load_catalog(dir.string());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // The temporary guard lives until the end of the full expression, so the lock is held throughout
  // the comparison.
  EXPECT_TRUE(*loaded == *shared.lock());
}

TEST_F(CatalogFileTest, InMemoryDatabasesTouchNoFile) {
  SharedCatalog shared(person_catalog());
  // The working directory is moved into the empty test directory so that a file created under a
  // relative name, such as ":memory:" itself, would land there and fail the emptiness check at the
  // end.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  EXPECT_TRUE(save_catalog(":memory:", shared).ok());
  auto loaded = load_catalog(":memory:");
  // Restored before the first fatal assertion, since an early return would leave the whole
  // process, and the tests after this one, in a directory that belongs to this test.
  fs::current_path(cwd);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, Catalog{});
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(CatalogFileTest, LoadRefusalsFailTheOpen) {
  const std::string path = (dir / "catalog.json").string();
  const std::string prefix =
      "Failed to load persisted catalog: invalid operation: catalog deserialization failed: ";
  struct Case {
    std::string text;
    std::string error;
  };
  std::string bad_type(kPersonDocument);
  bad_type.replace(bad_type.find("\"Int64\""), 7, "\"int64\"");
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\n  \"entries\": {}", "EOF while parsing an object at line 2 column 15"},
      {std::string(kEmptyDocument) + "\n}", "trailing characters at line 11 column 1"},
      {bad_type,
       "unknown variant `int64`, expected one of `Any`, `Node`, `Rel`, `RecursiveRel`, `Serial`, "
       "`Bool`, `Int64`, `Int32`, `Int16`, `Int8`, `UInt64`, `UInt32`, `UInt16`, `UInt8`, "
       "`Int128`, `Double`, `Float`, `Date`, `Timestamp`, `TimestampSec`, `TimestampMs`, "
       "`TimestampNs`, `TimestampTz`, `Interval`, `Decimal`, `InternalID`, `UInt128`, `Json`, "
       "`Time`, `String`, `Blob`, `List`, `Array`, `Struct`, `Map`, `Union`, `Uuid` at line 10 "
       "column 35"},
  };
  for (const auto& c : cases) {
    write_file(path, c.text);
    auto loaded = load_catalog(dir.string());
    ASSERT_FALSE(loaded.ok()) << c.text;
    EXPECT_EQ(loaded.error().to_string(), prefix + c.error + " in " + path);
  }
}

// A file that reads but breaks the catalog's invariants fails the open:
// with "next_id": 0 the next CREATE would reuse the id of Person, and
// dropping one table would then drop the other's storage.
TEST_F(CatalogFileTest, InconsistentCatalogsFailTheOpen) {
  const std::string path = (dir / "catalog.json").string();
  // Applies the edits in order, each to the first match in the text as it then stands. A pattern
  // that is not found fails the test, because otherwise the unchanged document would be loaded and
  // the case would say nothing about its rule.
  const auto edited = [](std::vector<std::pair<std::string, std::string>> edits) {
    std::string text(kPersonDocument);
    for (const auto& [from, to] : edits) {
      const size_t at = text.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
  };
  // Builds a whole type_aliases member to put in place of the empty one. The alias is named MyInt
  // whatever the key, so the key alone decides whether the two agree: "myint" does, "MYINT" does
  // not.
  const auto alias = [](const std::string& key, uint64_t id) {
    return "\"type_aliases\": {\"" + key + "\": {\"type_alias_id\": " + std::to_string(id) +
           ", \"name\": \"MyInt\", \"type_name\": \"INT64\"}}";
  };
  struct Case {
    std::string text;
    std::string reason;
  };
  // Each text breaks one rule and is otherwise kept consistent, so that the expected reason is the
  // one reported. Moving Person's entry to key 1 also raises next_id to 2; with next_id left at 1
  // the id would be out of range as well as different from the table_id 0 inside the entry. The
  // alias MYINT with id 1 needs the same raise to be wrong in its key only.
  const std::vector<Case> cases = {
      {edited({{"\"next_id\": 1", "\"next_id\": 0"}}),
       "entry 0 'Person': id is not below next_id 0"},
      {edited({{"\"0\": {\n      \"NodeTable\"", "\"1\": {\n      \"NodeTable\""},
               {"\"next_id\": 1", "\"next_id\": 2"}}),
       "entry 1 'Person' carries id 0"},
      {edited({{"\"Person\": 0", "\"Person\": 5"}}),
       "entry 0 'Person': its name 'Person' maps to id 5"},
      {edited({{"\"Person\": 0", "\"person\": 0"}}), "entry 0 'Person' has no name in name_to_id"},
      {edited({{"\"Person\": 0", "\"Person\": 0, \"Ghost\": 0"}}),
       "name 'Ghost' maps to entry 0 'Person'"},
      {edited({{"\"Person\": 0", "\"Person\": 0, \"Ghost\": 7"}}),
       "name 'Ghost' maps to id 7, which has no entry"},
      {edited({{"\"type_aliases\": {}", alias("myint", 0)}, {"\"next_id\": 1", "\"next_id\": 2"}}),
       "type alias 'myint': id 0 is also the id of entry 0 'Person'"},
      {edited({{"\"type_aliases\": {}", alias("myint", 1)}}),
       "type alias 'myint': id 1 is not below next_id 1"},
      {edited({{"\"type_aliases\": {}", alias("MYINT", 1)}, {"\"next_id\": 1", "\"next_id\": 2"}}),
       "type alias 'MYINT' is named 'MyInt'"},
      {edited({{"\"projected_graphs\": {}",
                "\"projected_graphs\": {\"h\": {\"name\": \"G\", \"entry_type\": \"NATIVE\", "
                "\"cypher_query\": null}}"}}),
       "projected graph 'h' is named 'G'"},
      {edited({{"\"fts_indexes\": {}",
                "\"fts_indexes\": {\"f\": {\"name\": \"g\", \"table_name\": \"Person\", "
                "\"column_name\": \"name\"}}"}}),
       "full-text index 'f' is named 'g'"},
      {edited({{"\"table_comments\": {}", "\"table_comments\": {\"Person\": \"people\"}"}}),
       "the comment of 'Person' is not under a lower-case name"},
  };
  for (const auto& c : cases) {
    write_file(path, c.text);
    auto loaded = load_catalog(dir.string());
    ASSERT_FALSE(loaded.ok()) << c.reason;
    EXPECT_EQ(loaded.error().to_string(),
              "Failed to load persisted catalog: invalid operation: "
              "inconsistent catalog in " +
                  path + ": " + c.reason);
  }
  // The same members, consistent, load.
  write_file(path, edited({{"\"type_aliases\": {}", alias("myint", 1)},
                           {"\"next_id\": 1", "\"next_id\": 2"},
                           {"\"table_comments\": {}", "\"table_comments\": {\"person\": \"p\"}"}}));
  auto loaded = load_catalog(dir.string());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // Id 1 belongs to the alias and id 0 to Person, so 2 is the smallest next_id this document can
  // carry.
  EXPECT_EQ(loaded->next_id, 2u);
}

// Temporary files of saves that a crash interrupted are removed when the
// database opens; nothing else in the directory is touched.
TEST_F(CatalogFileTest, StaleTemporaryFilesAreRemovedAtOpen) {
  // What marks a temporary file is the prefix "catalog.json.tmp." with its final dot; what follows
  // may be anything, even a single x. The names without that dot, and the unrelated col_0_0, have
  // to survive.
  for (const char* name : {"catalog.json.tmp.0123456789abcdef", "catalog.json.tmp.x",
                           "catalog.json.tmp", "catalog.json.tmpx", "col_0_0"}) {
    write_file(dir / name, "stale");
  }
  // There is no catalog.json at this point, so the cleaning also happens when the load gives a
  // new, empty catalog.
  ASSERT_TRUE(load_catalog(dir.string()).ok());
  std::vector<std::string> left = other_files(dir);
  // Directory order is unspecified; sorting makes the comparison with the expected list stable.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"catalog.json.tmp", "catalog.json.tmpx", "col_0_0"}));

  SharedCatalog shared(person_catalog());
  ASSERT_TRUE(save_catalog(dir.string(), shared).ok());
  // The second half repeats the check beside a valid catalog.json: the leftover holds a broken
  // document, yet the load succeeds with the saved catalog and removes it.
  write_file(dir / "catalog.json.tmp.feed", "{");
  auto loaded = load_catalog(dir.string());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, person_catalog());
  EXPECT_FALSE(fs::exists(dir / "catalog.json.tmp.feed"));
}

TEST_F(CatalogFileTest, OnlyAMissingFileGivesANewCatalog) {
  // catalog.json exists but cannot be read: the open must fail rather than
  // start empty and overwrite the schema at the next save.
  fs::create_directories(dir / "catalog.json");
  auto loaded = load_catalog(dir.string());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().to_string(),
            "Failed to load persisted catalog: invalid operation: failed to read "
            "catalog from " +
                (dir / "catalog.json").string() + ": Is a directory");
  // Each obstacle is removed again so that the next step meets only its own.
  fs::remove(dir / "catalog.json");

  // A database path that is not a directory is no new database either.
  write_file(dir / "file", "x");
  // Here the parent of catalog.json is a regular file, so the lookup fails with a different error
  // from that of a missing file in an existing directory. Only the latter may count as a new
  // database.
  loaded = load_catalog((dir / "file").string());
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().to_string().find("failed to read catalog from"), std::string::npos);

  // Nor is a catalog.json that cannot be resolved.
  fs::create_symlink("catalog.json", dir / "catalog.json");
  // The link names itself, so following it never reaches a file. The name does exist in the
  // directory, which is why this must not pass for a missing catalog.
  loaded = load_catalog(dir.string());
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().to_string().find("failed to read catalog from"), std::string::npos);
  fs::remove(dir / "catalog.json");

  // A leftover temporary file is never read.
  write_file(dir / "catalog.json.tmp", "garbage");
  // The leftover has no dot after "tmp", so the cleaning at open leaves it in place. Its content
  // is not a document, and reading it would make this load fail.
  loaded = load_catalog(dir.string());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, Catalog{});
}

using Op = FaultInjectionFileIo::Op;
using Fault = FaultInjectionFileIo::Fault;

TEST_F(CatalogFileTest, AFailedSaveKeepsThePreviousFile) {
  SharedCatalog shared(person_catalog());
  ASSERT_TRUE(save_catalog(dir.string(), shared).ok());
  // City exists only in memory from here on. A file that contains it after a failed save would
  // show that the save had replaced the old one.
  ASSERT_EQ(shared.lock()->create_node_table("City", {}), CatalogOutcome::created(1));

  const std::string target = (dir / "catalog.json").string();
  // The temporary file's name goes on with a part the test cannot predict, so those messages are
  // checked by their beginning and their end, with the name's tail left open in between.
  const std::string temp_prefix = (dir / "catalog.json.tmp.").string();
  const std::string write_prefix =
      "Failed to persist catalog: invalid operation: failed to write catalog to " + temp_prefix;
  struct Case {
    Op op;
    int err;
    std::string error_prefix;
    std::string error_suffix;
  };
  // One case for each step up to the rename. The first four failures concern the temporary file
  // and name it; a failed rename names the target, so its whole message is known and the suffix is
  // empty, which any text ends with.
  const Case cases[] = {
      {Op::Open, EACCES, write_prefix, ": Permission denied"},
      {Op::Write, ENOSPC, write_prefix, ": No space left on device"},
      {Op::Sync, EIO, write_prefix, ": Input/output error"},
      {Op::Close, EIO, write_prefix, ": Input/output error"},
      {Op::Rename, EXDEV,
       "Failed to persist catalog: invalid operation: failed to rename catalog to " + target +
           ": Invalid cross-device link",
       ""},
  };
  for (const auto& c : cases) {
    // A new fault layer for each case, so neither the rule nor the call counts of one case carry
    // over into the next.
    FaultInjectionFileIo io;
    io.set_errno(c.err);
    // A failing write is preceded by a short one: the file is torn.
    io.set_rule([&](Op op, const std::string&, uint64_t n) {
      // Every other operation goes through untouched. For Op::Write the call with n equal to 0 is
      // cut short and later ones fail, so the error arrives with part of the document already
      // written.
      if (op != c.op) return Fault::None;
      return op == Op::Write && n == 0 ? Fault::Short : Fault::Fail;
    });
    auto saved = save_catalog(dir.string(), shared, io);
    ASSERT_FALSE(saved.ok());
    // rfind with position 0 can match only at the start of the text, so this is a starts-with
    // test.
    EXPECT_EQ(saved.error().to_string().rfind(c.error_prefix, 0), 0u) << saved.error();
    EXPECT_TRUE(saved.error().to_string().ends_with(c.error_suffix)) << saved.error();
    // The old file is intact and loads; no temporary file is left behind.
    EXPECT_EQ(read_file(target), catalog_file_text(person_catalog()));
    auto loaded = load_catalog(dir.string());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_TRUE(*loaded == person_catalog());
    EXPECT_TRUE(other_files(dir).empty());
    // The change stays in memory and reaches the file with the next save.
    EXPECT_NE(shared.lock()->find_entry("City"), nullptr);
  }

  FaultInjectionFileIo io;
  io.set_errno(EIO);
  // Fails the first directory sync. The save must report it even though writing the document went
  // well, because a rename is not sure to survive a crash until the directory is synced. What the
  // file holds at this point is left unchecked.
  io.fail_nth(Op::SyncDir, 0);
  auto saved = save_catalog(dir.string(), shared, io);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().to_string(),
            "Failed to persist catalog: invalid operation: failed to sync "
            "directory " +
                dir.string() + ": Input/output error");

  // With the ordinary file layer the same catalog saves, and City, kept in memory through all the
  // failures, reaches the file.
  ASSERT_TRUE(save_catalog(dir.string(), shared).ok());
  auto loaded = load_catalog(dir.string());
  ASSERT_TRUE(loaded.ok());
  EXPECT_NE(loaded->find_entry("City"), nullptr);
}

// A crash at any call of a save leaves, once the writes not yet synced are
// dropped, the old catalog or the new one, whole; a crash after the save
// returned leaves the new one.
TEST_F(CatalogFileTest, ACrashDuringASaveLoadsTheOldOrTheNewCatalog) {
  SharedCatalog shared(person_catalog());
  ASSERT_TRUE(save_catalog(dir.string(), shared).ok());
  ASSERT_EQ(shared.lock()->create_node_table("City", {}), CatalogOutcome::created(1));
  const std::string new_document = catalog_file_text(*shared.lock());
  bool saw_new = false;
  // Each round stops the save one call later than the round before, from 0 calls up, until a save
  // gets through before its crash point. That way every call is tried without the test knowing how
  // many a save makes.
  for (uint64_t calls = 0;; ++calls) {
    SCOPED_TRACE("crash after " + std::to_string(calls) + " calls");
    // An upper bound, so that a save that kept failing would end the test instead of looping
    // forever.
    ASSERT_LT(calls, 100u);
    FaultInjectionFileIo io;
    io.crash_after(calls);
    const bool saved = save_catalog(dir.string(), shared, io).ok();
    // Stands for the loss of power: what was written but not synced is gone, so a missing sync in
    // the save shows up as a damaged or outdated file below.
    ASSERT_TRUE(io.drop_unsynced_writes().ok());
    const std::string text = read_file(dir / "catalog.json");
    EXPECT_TRUE(other_files(dir).empty());
    if (saved) {
      EXPECT_EQ(text, new_document);
      break;
    }
    // The file is not reset between rounds. Once one crash point has left the new document, each
    // later round starts from it, and finding the old one again would mean that the replacement
    // had not really been durable.
    if (text == new_document) {
      saw_new = true;
    } else {
      ASSERT_EQ(text, catalog_file_text(person_catalog()));
      ASSERT_FALSE(saw_new) << "the new catalog was durable, then the old one came back";
    }
    auto loaded = load_catalog(dir.string());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_TRUE(*loaded == person_catalog() || loaded->find_entry("City") != nullptr);
  }
}

TEST_F(CatalogFileTest, TwoCatalogsOfOneDirectorySaveWithoutTearing) {
  // Two databases opened on one directory in one process: their saves may
  // come in any order but the file is always one of the two whole documents.
  SharedCatalog a(person_catalog());
  // Fifty tables make this document far longer than that of the other catalog, so a mixture of the
  // two could not be mistaken for either.
  Catalog bc;
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(bc.create_node_table("T" + std::to_string(i), {}).kind,
              CatalogOutcome::Kind::Created);
  }
  SharedCatalog b(bc);
  const std::string doc_a = catalog_file_text(*a.lock());
  const std::string doc_b = catalog_file_text(*b.lock());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Each catalog is saved by two threads, 25 times each: 100 saves that compete both for the file
  // and, in pairs, for one catalog's lock.
  for (SharedCatalog* s : {&a, &b, &a, &b}) {
    // The loop variable is captured by value because it changes while the threads run. The rest is
    // captured by reference and outlives them, since they are joined below.
    threads.emplace_back([&, s] {
      for (int i = 0; i < 25; ++i) {
        if (!save_catalog(dir.string(), *s).ok()) ++failures;
      }
    });
  }
  std::thread reader([&] {
    for (int i = 0; i < 100; ++i) {
      const std::string text = read_file(dir / "catalog.json");
      // Empty text means that no save has created the file yet. Apart from that, a reader at any
      // moment has to see one of the two documents complete.
      if (!text.empty() && text != doc_a && text != doc_b) ++failures;
    }
  });
  for (auto& t : threads) t.join();
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  // Which catalog was saved last is left to the scheduler, so either document is a correct end
  // state.
  const std::string final_text = read_file(dir / "catalog.json");
  EXPECT_TRUE(final_text == doc_a || final_text == doc_b);
  EXPECT_TRUE(other_files(dir).empty());
}

}  // namespace
}  // namespace ruvo
