// A small database whose files were damaged, or replaced by links leading
// out of its directory, is opened: each damage is an open error naming what
// is wrong (and the files stay as they were found), never other content, and
// a link is never followed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/test/temp_dir.h"
#include "fts/index.h"
#include "storage/column/dense_page.h"
#include "storage/test/small_database.h"

namespace ruvo::storage {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testing::TempDir;

// Every file under dir with its bytes.
std::map<std::string, Bytes> snapshot(const std::string& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_symlink() || !e.is_regular_file()) continue;
    files[e.path().string()] = testing::read_file_bytes(e.path().string());
  }
  return files;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Replaces the first `from` in a file by `to`.
void edit_file(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = text_of(testing::read_file_bytes(path));
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  testing::write_file_bytes(path, bytes_of(text));
}

// Makes catalog.json as a version before its checksum wrote it (no
// "checksum" member), so that its content is checked as it reads.
void drop_catalog_checksum(const std::string& dir) {
  std::string text = text_of(testing::read_file_bytes(dir + "/catalog.json"));
  const size_t at = text.rfind(",\n  \"checksum\"");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, std::string::npos, "\n}");
  testing::write_file_bytes(dir + "/catalog.json", bytes_of(text));
}

// The offset of the first stored Int64 value `v` (tag byte then eight
// little-endian bytes) in a file.
size_t int64_tag_offset(const Bytes& file, int64_t v) {
  Bytes pattern = {2};
  for (int i = 0; i < 8; ++i)
    pattern.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
  auto it = std::search(file.begin(), file.end(), pattern.begin(), pattern.end());
  EXPECT_NE(it, file.end());
  return static_cast<size_t>(it - file.begin());
}

TEST(DamagedDatabaseTest, DamageIsAnOpenErrorAndChangesNothing) {
  struct Case {
    std::string name;
    std::function<void(const std::string& dir)> damage;
    std::string error;  // empty: the open succeeds with `rows` Person rows
    size_t values = 0;  // values read back when the open succeeds
    // The columns written with pages of the offset form, whose values keep
    // their tag bytes.
    bool offset_pages = false;
  } cases[] = {
      {"a damaged frame in the middle of the log",
       [](const std::string& dir) {
         Bytes log = testing::read_file_bytes(dir + "/wal.log");
         log[kWalHeaderSize + 8] ^= 0x10;  // inside the first commit's batch
         testing::write_file_bytes(dir + "/wal.log", log);
       },
       "wal.log is followed by intact frames"},
      {"a torn last frame",
       [](const std::string& dir) {
         // The last commit's commit record and part of its batch are gone.
         Bytes log = testing::read_file_bytes(dir + "/wal.log");
         log.erase(log.end() - 20, log.end());
         testing::write_file_bytes(dir + "/wal.log", log);
       },
       "", 4 * 3 + 2 + 2},
      {"a stored value's tag byte",
       [](const std::string& dir) {
         Bytes column = testing::read_file_bytes(dir + "/col_0_0");
         column[int64_tag_offset(column, 2)] = 3;  // Int64 read as Int32
         testing::write_file_bytes(dir + "/col_0_0", column);
       },
       "col_0_0 is damaged: its checksum does not match", 0, true},
      {"a presence bit of a dense page",
       [](const std::string& dir) {
         Bytes column = testing::read_file_bytes(dir + "/col_0_0");
         ASSERT_TRUE(dense::is_dense(column));
         column[dense::kHeaderSize] ^= 0x01;  // the first value made Null
         testing::write_file_bytes(dir + "/col_0_0", column);
       },
       "col_0_0 is damaged: its checksum does not match"},
      {"a stored value's tag byte in a column without page checksums",
       [](const std::string& dir) {
         testing::make_meta_unchecked(dir + "/col_0_0.meta");
         Bytes column = testing::read_file_bytes(dir + "/col_0_0");
         column[int64_tag_offset(column, 2)] = 3;  // Int64 read as Int32
         testing::write_file_bytes(dir + "/col_0_0", column);
       },
       "value of kind Int32 in col_0_0 of type Int64", 0, true},
      {"a changed catalog byte",
       [](const std::string& dir) {
         edit_file(dir + "/catalog.json", "\"index_name\"", "\"index_namf\"");
       },
       "catalog.json is damaged: its checksum does not match its content"},
      {"the count of records a table's files hold",
       [](const std::string& dir) {
         Bytes pos = testing::read_file_bytes(dir + "/col_0.pos");
         pos[8] ^= 0x01;
         testing::write_file_bytes(dir + "/col_0.pos", pos);
       },
       "col_0.pos is missing or damaged"},
      {"an unknown catalog member",
       [](const std::string& dir) {
         drop_catalog_checksum(dir);
         edit_file(dir + "/catalog.json", "\"index_name\"", "\"index_namf\"");
       },
       "unknown field `index_namf`"},
      {"a missing catalog member",
       [](const std::string& dir) {
         drop_catalog_checksum(dir);
         edit_file(dir + "/catalog.json", "\"is_primary_key\": true,", "");
       },
       "missing field `is_primary_key`"},
      {"a relationship endpoint that is no table",
       [](const std::string& dir) {
         drop_catalog_checksum(dir);
         edit_file(dir + "/catalog.json", "\"dst_table_id\": 0", "\"dst_table_id\": 9");
       },
       "endpoint 9 is no node table"},
      {"a key column that is no key",
       [](const std::string& dir) {
         drop_catalog_checksum(dir);
         edit_file(dir + "/catalog.json", "\"primary_key_column\": 0", "\"primary_key_column\": 1");
       },
       "primary key column 1 is no key column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.offset_pages) ::setenv("RUVO_COLUMN_PAGES", "offset", 1);
    testing::make_database(dir.path());
    ::unsetenv("RUVO_COLUMN_PAGES");
    c.damage(dir.path());
    const auto before = snapshot(dir.path());
    auto opened = testing::open_database(dir.path());
    if (c.error.empty()) {
      ASSERT_TRUE(opened.ok()) << opened.error();
      EXPECT_EQ(opened->size(), c.values);
      continue;
    }
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.error().find(c.error), std::string::npos) << opened.error();
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// A link where the database keeps its own file or directory fails the open
// and nothing outside the directory is read, written or removed.
TEST(DamagedDatabaseTest, LinksOutOfTheDirectoryAreNeverFollowed) {
  struct Case {
    std::string name;
    std::string link;      // in the database directory
    std::string target;    // in the outside directory
    bool persisted_first;  // the table files exist (a link replaces one)
  } cases[] = {
      {"staging directory", "col_0.staging", "", false},
      {"log", "wal.log", "victim", false},
      {"column file", "col_0_1", "victim", true},
      {"catalog", "catalog.json", "victim", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir outside;
    testing::make_database(dir.path());
    testing::write_file_bytes(outside.file("victim"), bytes_of("not the database's"));
    testing::write_file_bytes(outside.file("other"), bytes_of("kept"));
    const std::string target = c.target.empty() ? outside.path() : outside.file(c.target);
    if (c.persisted_first) {
      fs::copy_file(dir.file(c.link), outside.file("victim"), fs::copy_options::overwrite_existing);
    }
    fs::remove(dir.file(c.link));
    fs::create_symlink(target, dir.file(c.link));
    const auto outside_before = snapshot(outside.path());
    auto opened = testing::open_database(dir.path());
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.error().find(c.link + " is a symbolic link"), std::string::npos)
        << opened.error();
    EXPECT_EQ(snapshot(outside.path()), outside_before);
  }
}

// A failed read, open, examination or listing while a database opens (and
// recovers its log) or persists its tables is an error of that operation,
// never a success that lost what the call should have read; also when the
// failure says "no such file" of a file that is there.
TEST(DamagedDatabaseTest, EveryFailedReadDuringRecoveryAndPersistIsAnError) {
  using Op = FaultInjectionFileIo::Op;
  TempDir original;
  testing::make_database(original.path());
  std::vector<std::string> expected;
  {
    TempDir copy;
    fs::copy(original.path(), copy.path(), fs::copy_options::recursive);
    expected = *testing::open_database(copy.path());
  }
  for (Op op : {Op::Read, Op::Open, Op::Stat, Op::List}) {
    for (int errno_value : {0, ENOENT}) {
      for (uint64_t n = 0;; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " of op " +
                     std::to_string(static_cast<int>(op)) + " errno " +
                     std::to_string(errno_value));
        ASSERT_LT(n, 1000u);
        TempDir dir;
        fs::copy(original.path(), dir.path(), fs::copy_options::recursive);
        auto io = std::make_shared<FaultInjectionFileIo>();
        io->set_errno(errno_value);
        std::string failed;
        io->set_rule([&](Op o, const std::string& path, uint64_t i) {
          if (o != op || i != n) return FaultInjectionFileIo::Fault::None;
          failed = path;
          return FaultInjectionFileIo::Fault::Fail;
        });
        auto recovered = testing::open_database(dir.path(), io);
        if (failed.empty()) {
          ASSERT_TRUE(recovered.ok()) << recovered.error();
          break;
        }
        if (recovered.ok()) {
          EXPECT_EQ(*recovered, expected) << "the failed call on " << failed << " was passed over";
        }
      }
    }
  }
  // The same for a persist of the recovered tables and one new row.
  for (Op op : {Op::Read, Op::Open, Op::Stat, Op::List}) {
    for (int errno_value : {0, ENOENT}) {
      for (uint64_t n = 0;; ++n) {
        SCOPED_TRACE("persist: errno " + std::to_string(errno_value) + " call " +
                     std::to_string(n) + " of op " + std::to_string(static_cast<int>(op)));
        ASSERT_LT(n, 1000u);
        TempDir dir;
        fs::copy(original.path(), dir.path(), fs::copy_options::recursive);
        auto io = std::make_shared<FaultInjectionFileIo>();
        const Catalog catalog = *load_catalog(dir.path());
        // Declared before the database, whose closing may still call the
        // rule that records into it.
        std::string failed;
        testing::Opened db(dir.path(), catalog, io);
        ASSERT_TRUE(
            recover_database(dir.path(), db.persistence, db.wal, *io, db.storage, db.buffers.get())
                .ok());
        ASSERT_TRUE(
            (*db.storage.node_tables().get_mut(0))->insert(testing::person(6), false, 0).ok());
        const std::vector<std::string> with_new_row = db.content();
        io->clear_faults();
        io->set_errno(errno_value);
        io->set_rule([&](Op o, const std::string& path, uint64_t i) {
          if (o != op || i != n) return FaultInjectionFileIo::Fault::None;
          failed = path;
          return FaultInjectionFileIo::Fault::Fail;
        });
        auto persisted = db.persistence.persist_tables(db.storage);
        if (failed.empty()) {
          ASSERT_TRUE(persisted.ok()) << persisted.error().to_string();
          break;
        }
        if (!persisted.ok()) continue;
        // Reported as done: the files must hold the new row.
        auto reopened = testing::open_database(dir.path());
        ASSERT_TRUE(reopened.ok()) << reopened.error();
        EXPECT_EQ(*reopened, with_new_row) << "the failed call on " << failed << " was passed over";
      }
    }
  }
}

TEST(DamagedDatabaseTest, FullTextIndexesAreNotMadeThroughALink) {
  TempDir dir;
  TempDir outside;
  fs::create_directory_symlink(outside.path(), dir.file("fts"));
  auto made = fts::fts_create_index(*local_file_io(), dir.file("fts") + "/idx", fts::FtsSchema{});
  ASSERT_FALSE(made.ok());
  EXPECT_NE(made.error().find("fts is a symbolic link"), std::string::npos) << made.error();
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

}  // namespace
}  // namespace ruvo::storage
