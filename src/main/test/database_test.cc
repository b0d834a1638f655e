/*
 * Checks what opening a database does to its directory: which files appear, who may hold it, and
 * how a damaged catalog, log or table file is met. The recovery cases write through an
 * EngineFixture, leave its block so the database closes, alter the files and open again. Where a
 * failed open must change nothing, snapshots from before and after it are compared. Locking needs
 * a second process, so open_in_other_process runs this binary again with a single test selected,
 * and LockProbe prints the outcome between markers for the parent to cut out.
 */
#include "main/database.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "catalog/catalog_file.h"
#include "main/connection.h"
#include "main/test/engine_fixture.h"

namespace ruvo::main {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory for one test and removes it with its contents on destruction. Declare it
// before the databases opened inside, so that they are destroyed first.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ruvo-main-XXXXXX").string();
    // mkdtemp overwrites the X's in the buffer it is given and returns that same buffer, so the
    // pattern must be a writable local and path_ takes a copy.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Binary mode keeps the bytes as they are for comparison. An empty file and a missing one both
// come back as "".
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // bytes can be read as soon as the function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every file under the directory with its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Keys are full paths, so two snapshots compare equal only when taken of the same directory.
    // Directories themselves are not recorded.
    if (e.is_regular_file()) files[e.path().string()] = read_file(e.path().string());
  }
  return files;
}

// Carries the path to the child process. LockProbe skips itself while it is unset, as in an
// ordinary run of the suite.
constexpr char kProbeVariable[] = "RUVO_LOCK_PROBE_PATH";

// The outcome of opening the path in another process (this test binary run
// again for the probe below): "ok" or the error.
std::string open_in_other_process(const std::string& path) {
  ::setenv(kProbeVariable, path.c_str(), 1);
  // The link is resolved here because popen goes through a shell, where /proc/self would name
  // another process.
  const std::string command = fs::read_symlink("/proc/self/exe").string() +
                              " --gtest_filter=LockProbe.OpenFromEnvironment 2>/dev/null";
  // The child gets its copy of the environment at this call, so the variable can be unset right
  // afterwards, before the output is read.
  FILE* pipe = ::popen(command.c_str(), "r");
  ::unsetenv(kProbeVariable);
  std::string output;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ::pclose(pipe);
  // The child's stdout also holds gtest's own report, hence the markers around the outcome.
  const auto begin = output.find("PROBE[");
  const auto end = output.find("]PROBE");
  if (begin == std::string::npos || end == std::string::npos) return "no probe output";
  // 6 is the length of "PROBE[". For "PROBE[ok]PROBE", begin is 0 and end is 8, so two characters
  // from position 6 are taken: "ok".
  return output.substr(begin + 6, end - begin - 6);
}

// Runs only as the other process of open_in_other_process.
TEST(LockProbe, OpenFromEnvironment) {
  const char* path = std::getenv(kProbeVariable);
  if (path == nullptr) GTEST_SKIP() << "runs as the other process of the locking tests";
  // The result lives to the end of the test, so a successful open gives its claim back before the
  // child exits and the parent can go on to open the path.
  auto opened = Database::open(path);
  std::printf("PROBE[%s]PROBE\n", opened.ok() ? "ok" : opened.error().message().c_str());
}

TEST(DatabaseOpen, InMemoryTouchesNoFile) {
  TempDir dir;
  const fs::path before = fs::current_path();
  // Relative paths now land in the temporary directory: a stray file of the in-memory database
  // would show up there, and the spellings below create their directories there.
  fs::current_path(dir.path());
  std::string spill;
  {
    auto db = Database::open(":memory:");
    ASSERT_TRUE(db.ok());
    Connection c(*db);
    ASSERT_TRUE(c.query("SET spill_threshold = 100").ok());
    spill = (*db)->spill_directory();
    EXPECT_TRUE(fs::is_directory(spill));
    EXPECT_FALSE(spill.starts_with(dir.path()));
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
  // The block has ended the connection and the database, and the parent of the spill directory
  // must have gone with them.
  EXPECT_FALSE(fs::exists(fs::path(spill).parent_path()));
  // Other spellings are directories.
  for (const char* path : {":MEMORY:", " :memory:", "./:memory:"}) {
    ASSERT_TRUE(Database::open(path).ok()) << path;
    EXPECT_TRUE(fs::exists(std::string(path) + "/ruvo.lock")) << path;
  }
  // Step out of the temporary directory before its destructor removes it, so later tests do not
  // start in a deleted one.
  fs::current_path(before);
}

TEST(DatabaseOpen, StartsItsWorkerPoolAndSequenceFunctions) {
  DatabaseOptions options;
  options.settings.max_num_threads = 3;
  auto db = Database::open(":memory:", std::move(options));
  ASSERT_TRUE(db.ok());
  EXPECT_EQ((*db)->worker_pool().thread_names(),
            (std::vector<std::string>{"ruvo-worker-0", "ruvo-worker-1", "ruvo-worker-2"}));

  // nextval and currval in the registry reach the database's sequences.
  Connection c(*db);
  ASSERT_TRUE(c.query("CREATE SEQUENCE s START WITH 5").ok());
  // Looks the function up in the registry and calls it directly with one argument, without a
  // statement around it. A failure comes back as its error text, so values and errors are compared
  // alike.
  const auto call = [&](const char* name, const char* sequence) -> std::string {
    const auto fn = (*db)->functions()->find_scalar(name);
    if (!fn) return "missing";
    const Value arg = Value::make_string(sequence);
    auto v = fn->evaluate({&arg, 1});
    return v.ok() ? v->to_display_string() : v.error();
  };
  EXPECT_EQ(call("nextval", "s"), "5");
  // The order of the calls matters: nextval hands out 5 and moves the counter, and currval then
  // reads 6.
  EXPECT_EQ(call("currval", "s"), "6");
  EXPECT_EQ(call("nextval", "nope"), "Sequence 'nope' not found");
  // The value handed out is saved with the next statement.
  EXPECT_TRUE((*db)->sequences_advanced()->load());
}

// The missing parents a and b are created too. Opening alone writes no catalog.json, and the lock
// file stays behind, empty, after the close.
TEST(DatabaseOpen, NewDirectoryGetsOnlyTheLockFile) {
  TempDir dir;
  const std::string path = dir / "a/b/db";
  {
    auto db = Database::open(path);
    ASSERT_TRUE(db.ok()) << db.error().message();
    EXPECT_TRUE(fs::exists(path + "/ruvo.lock"));
    EXPECT_FALSE(fs::exists(path + "/catalog.json"));
  }
  EXPECT_EQ(read_file(path + "/ruvo.lock"), "");
}

TEST(DatabaseLocking, AnotherProcessIsRefusedUntilTheLastHolderGoes) {
  TempDir dir;
  const std::string path = dir / "db";
  auto first = Database::open(path);
  ASSERT_TRUE(first.ok());
  // A second open in this process, by another spelling, is the same database.
  auto second = Database::open(dir.path() + "/./db/");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first->get(), second->get());
  const std::string lock = OpenPathRegistry::lock_path(*local_file_io(), path);
  // Two handles, one registered path: the second open shares the first one's entry instead of
  // adding its own.
  EXPECT_EQ(OpenPathRegistry::count(lock), 1u);

  EXPECT_EQ(open_in_other_process(path),
            "Database '" + path + "' is already open by another process");
  // Drops one of two references. The database lives on through the second, so the other process is
  // still refused, with the path quoted as that process spelled it.
  first->reset();
  EXPECT_EQ(open_in_other_process(dir.path() + "/db/"),
            "Database '" + dir.path() + "/db/' is already open by another process");
  second->reset();
  EXPECT_EQ(OpenPathRegistry::count(lock), 0u);
  EXPECT_EQ(open_in_other_process(path), "ok");
  // The lock file outlasts the lock, so its presence alone does not mean that the database is
  // open.
  EXPECT_TRUE(fs::exists(path + "/ruvo.lock"));
}

TEST(DatabaseOpen, DamagedCatalogFailsAlikeAndChangesNothing) {
  struct Case {
    const char* name;
    const char* catalog;
    const char* error_prefix;
  };
  const Case cases[] = {
      {"truncated", "{",
       "Failed to load persisted catalog: invalid operation: catalog deserialization failed: "},
      {"garbage", "\x01\x02not json",
       "Failed to load persisted catalog: invalid operation: catalog deserialization failed: "},
  };
  for (const auto& tc : cases) {
    TempDir dir;
    const std::string path = dir / "db";
    fs::create_directories(path);
    write_file(path + "/catalog.json", tc.catalog);
    // Taken before the first open, so it has no lock file. The failed opens leave one, which is
    // why it is erased from the later snapshot before comparing.
    const auto before = snapshot(path);
    auto first = Database::open(path);
    ASSERT_FALSE(first.ok()) << tc.name;
    EXPECT_TRUE(first.error().message().starts_with(tc.error_prefix)) << first.error().message();
    // The claim was given back: the next open, here and elsewhere, fails the same way.
    auto again = Database::open(path);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), first.error().message());
    EXPECT_EQ(open_in_other_process(path), first.error().message());
    auto after = snapshot(path);
    after.erase(path + "/ruvo.lock");
    EXPECT_EQ(after, before) << tc.name;
  }
}

// An unreadable catalog must not pass for an absent one: a directory without catalog.json opens as
// a new database, while this one has to fail.
TEST(DatabaseOpen, CatalogThatCannotBeReadFailsTheOpen) {
  TempDir dir;
  const std::string path = dir / "db";
  fs::create_directories(path + "/catalog.json");  // a directory where the file should be
  auto db = Database::open(path);
  ASSERT_FALSE(db.ok());
  EXPECT_TRUE(db.error().message().starts_with(
      "Failed to load persisted catalog: invalid operation: failed to read catalog from "))
      << db.error().message();
}

TEST(DatabaseOpen, RestoresTablesAndVectorIndexesUnderTheirIds) {
  TempDir dir;
  const std::string path = dir / "db";
  fs::create_directories(path);
  {
    // Ids run in order of creation across tables and indexes alike: Doc 0, Cites 1, doc_l2 2,
    // doc_other 3. Reordering these calls changes the ids expected below. Cites names 0, the id of
    // Doc, as both its ends.
    Catalog catalog;
    catalog.create_node_table("Doc", {make_catalog_column("id", LogicalType::Int64, true),
                                      make_catalog_column("v", LogicalType::Any)});
    catalog.create_rel_table("Cites", 0, 0, {});
    catalog.create_vector_index("doc_l2", "Doc", "v", "L2", 3);
    // The metric name "manhattan" is taken here, and the index is expected to come back with
    // Cosine.
    catalog.create_vector_index("doc_other", "Doc", "v", "manhattan", 3);
    ASSERT_TRUE(save_catalog_locked(path, catalog).ok());
  }
  auto db = Database::open(path);
  ASSERT_TRUE(db.ok()) << db.error().message();
  auto& tables = (*db)->storage().storage_manager();
  EXPECT_EQ(tables.node_table_id("Doc"), 0u);
  EXPECT_EQ(tables.rel_table_id("Cites"), 1u);
  EXPECT_EQ(tables.vector_index_id("doc_l2"), 2u);
  EXPECT_EQ(tables.vector_index_id("doc_other"), 3u);
  // New ids must start past the restored ones, or a later table would share an id with an existing
  // one.
  EXPECT_GE(tables.next_id(), 4u);
  EXPECT_EQ((*tables.vector_index_by_name("doc_l2"))->hnsw.metric(), DistanceMetric::L2);
  EXPECT_EQ((*tables.vector_index_by_name("doc_other"))->hnsw.metric(), DistanceMetric::Cosine);
}

TEST(DatabaseRecovery, TornLogTailKeepsTheCommittedPrefix) {
  TempDir dir;
  const std::string path = dir / "db";
  {
    // Commits stay in the log: no checkpoint after them.
    testing::EngineFixture f(DatabaseSettings{.checkpoint_threshold = 0}, nullptr, path);
    Connection c(f.db);
    // The fixture's executor numbers the rows itself, 1 and then 2. The ids written in these texts
    // match that count but do not set it.
    ASSERT_TRUE(c.query("CREATE (:Person {id: 1})").ok());
    ASSERT_TRUE(c.query("CREATE (:Person {id: 2})").ok());
  }
  // Two bytes after the last commit stand for a record cut off while being written. The fixture
  // has left its block by now, so nothing else is writing to the log.
  std::ofstream(path + "/wal.log", std::ios::binary | std::ios::app) << std::string("\x42\x17", 2);
  testing::EngineFixture f(DatabaseSettings{}, nullptr, path);
  EXPECT_TRUE(f.has_person(1));
  EXPECT_TRUE(f.has_person(2));
}

TEST(DatabaseRecovery, UnreadableTableFileFailsTheOpenAndChangesNothing) {
  // A column's metadata, its data pages and the table's position file, each
  // cut to half its length.
  const struct {
    const char* kind;
    bool (*is)(const std::string& name);
  } damaged_files[] = {
      {"metadata", [](const std::string& n) { return n.ends_with(".meta"); }},
      {"data pages",
       [](const std::string& n) { return !n.ends_with(".meta") && !n.ends_with(".pos"); }},
      {"positions", [](const std::string& n) { return n.ends_with(".pos"); }},
  };
  for (const auto& c : damaged_files) {
    TempDir dir;
    const std::string path = dir / "db";
    {
      // Every commit is checkpointed into the table files.
      testing::EngineFixture f(DatabaseSettings{}, nullptr, path);
      Connection conn(f.db);
      ASSERT_TRUE(conn.query("UNWIND range(1, 3000) AS i CREATE (:Person {id: i})").ok());
    }
    std::string damaged;
    for (const auto& [file, bytes] : snapshot(path)) {
      const std::string name = fs::path(file).filename().string();
      // The last match in path order wins. Empty files are passed over because halving them would
      // change nothing.
      if (name.starts_with("col_") && c.is(name) && !bytes.empty()) damaged = file;
    }
    ASSERT_FALSE(damaged.empty()) << c.kind;
    fs::resize_file(damaged, fs::file_size(damaged) / 2);
    // Taken after the cut, so equality afterwards means that the failed open neither repaired nor
    // rewrote a file. The lock file is already there from the first open and needs no special
    // care.
    const auto before = snapshot(path);
    auto db = Database::open(path);
    ASSERT_FALSE(db.ok()) << c.kind;
    EXPECT_TRUE(db.error().message().find("WAL recovery failed") != std::string::npos)
        << c.kind << ": " << db.error().message();
    EXPECT_EQ(snapshot(path), before) << c.kind;
  }
}

}  // namespace
}  // namespace ruvo::main
