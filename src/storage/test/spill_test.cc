// Spilling node-group rows: the threshold, the file names and their content,
// the reload in row order, exact floats, malformed files, files of several
// spillers in one directory, and failures that must lose no row.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/value_json.h"
#include "storage/table/node_group.h"
#include "storage/table/spiller.h"
#include "storage/test/test_util.h"

namespace ruvo::storage {
namespace {

using testing::TempDir;
using Op = FaultInjectionFileIo::Op;

Value i64(int64_t v) { return Value::make_int64(v); }
Value str(std::string s) { return Value::make_string(std::move(s)); }
// Row i holds i and "r" plus i, so the key in column 0 also tells the row's original position. The
// order checks after a reload rest on that.
std::vector<Value> row_of(int64_t i) { return {i64(i), str("r" + std::to_string(i))}; }

// The exact form's text of a value: equal texts mean equal bits.
std::string exact(const Value& v) {
  // Text is compared because a NaN never equals itself and -0.0 equals 0.0 under floating-point
  // comparison. Either would make a plain double comparison useless for checking bits.
  std::string out;
  value_json::encode_value(v, out, value_json::FloatForm::Exact);
  return out;
}

std::string text_of(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class SpillTest : public ::testing::Test {
 protected:
  // Each call makes a separate spiller over the one shared directory. With a threshold of 0 the
  // result is null, and a group given that has no spiller.
  std::shared_ptr<Spiller> spiller(uint64_t threshold) { return Spiller::create(dir_, threshold); }

  NodeGroup group(std::shared_ptr<Spiller> s, size_t columns = 2) {
    NodeGroup g(columns, 0);
    g.set_spiller(std::move(s));
    return g;
  }

  // Appends rows from..to-1 (row_of) to g.
  static void fill(NodeGroup& g, int64_t from, int64_t to, bool track = false, uint64_t txn = 0) {
    // ASSERT needs a function returning void, and on failure it leaves only this function. The
    // calling test then carries on with fewer rows than it asked for.
    for (int64_t i = from; i < to; ++i) ASSERT_TRUE(g.append(row_of(i), track, txn).ok()) << i;
  }

  // Column 0 of the rows in memory.
  static std::vector<int64_t> keys(const NodeGroup& g) {
    std::vector<int64_t> out;
    for (const Value& v : g.column(0).copy_values()) out.push_back(v.as_int64());
    return out;
  }

  static std::vector<int64_t> range(int64_t from, int64_t to) {
    std::vector<int64_t> out;
    for (int64_t i = from; i < to; ++i) out.push_back(i);
    return out;
  }

  // The names in the spill directory, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    // With the error code, opening a directory that does not exist gives an empty listing instead
    // of an exception. The order of a directory listing is unspecified, hence the sort below.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_->path(), ec)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string file(const std::string& name) const { return dir_->path() + "/" + name; }

  // The order of these three members matters: the directory is opened from the path and the file
  // layer above it, and it is destroyed before both, so its clean-up still has them to work with.
  std::shared_ptr<FaultInjectionFileIo> io_ = std::make_shared<FaultInjectionFileIo>();
  TempDir db_;
  std::shared_ptr<SpillDirectory> dir_ = SpillDirectory::open(db_.path(), io_);
};

TEST(SpillFileName, PadsToFiveDigits) {
  // Five digits is a minimum width, not a limit: 42 is padded to 00042, while 100000 keeps all six
  // digits.
  EXPECT_EQ(spill_file_name(1), "spill_00001.jsonl");
  EXPECT_EQ(spill_file_name(42), "spill_00042.jsonl");
  EXPECT_EQ(spill_file_name(100000), "spill_100000.jsonl");
  EXPECT_EQ(spill_file_name(123456), "spill_123456.jsonl");
}

TEST(SpillThreshold, SetValueThenSettingThenPoolSize) {
  struct Case {
    std::optional<uint64_t> set_value, setting;
    uint64_t pool;
    uint64_t threshold;
  };
  // A SET value wins over the setting, and without either the threshold is four fifths of the
  // pool, rounded down. A pool of 9 gives 7 (36 / 5), where dividing first would give 4. The
  // largest pool checks that the product does not wrap around in 64 bits.
  const std::vector<Case> cases = {
      {1000, 5, 10, 1000},
      {0, 5, 10, 0},  // SET 0 turns spilling off
      {std::nullopt, 640, 10, 640},
      {std::nullopt, std::nullopt, 1000, 800},
      {std::nullopt, std::nullopt, 9, 7},
      {std::nullopt, std::nullopt, UINT64_MAX, 14757395258967641292u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Spiller::effective_threshold(c.set_value, c.setting, c.pool), c.threshold);
  }
}

TEST_F(SpillTest, SpillsAboveTheThresholdAndReloadsInOrder) {
  EXPECT_EQ(Spiller::create(dir_, 0), nullptr);
  // A row of this group counts as 64, and the check runs before a row is added, against the rows
  // already in memory. The append that finds more than 640 therefore writes out the earlier rows
  // and then keeps its own row as the only one in memory.
  NodeGroup g = group(spiller(640));
  fill(g, 0, 11);  // 10 rows * 64 = 640 is not above 640
  EXPECT_TRUE(g.spill_files().empty());
  EXPECT_EQ(g.row_count(), 11u);
  fill(g, 11, 12);  // 11 rows * 64 = 704: the 11 go to a file first
  ASSERT_EQ(g.spill_files().size(), 1u);
  EXPECT_EQ(g.spill_files()[0], file("spill_00001.jsonl"));
  // The row count covers only the rows in memory; the spilled ones are counted apart, and the two
  // add up to the 12 appended.
  EXPECT_EQ(g.row_count(), 1u);
  EXPECT_EQ(g.spilled_row_count(), 11u);
  const std::string content = text_of(testing::read_file_bytes(g.spill_files()[0]));
  EXPECT_TRUE(
      content.starts_with("[{\"Int64\":0},{\"String\":\"r0\"}]\n"
                          "[{\"Int64\":1},{\"String\":\"r1\"}]\n"))
      << content;
  // One line per row, the last one ended by a newline as well.
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 11);
  // The zone map keeps the spilled rows.
  EXPECT_EQ(g.column(0).zone_map().min()->as_int64(), 0);

  // Spilled rows are not found; the row in memory is found at its position.
  std::vector<NodeGroup> groups;
  // The lookup works on a list of groups, so the group moves into one. From here on it must be
  // reached as groups[0].
  groups.push_back(std::move(g));
  EXPECT_EQ(node_group_value(groups, 3, 0), nullptr);
  EXPECT_EQ(*node_group_value(groups, 11, 0), i64(11));

  // Row 11 is still in memory, so rows 12 to 21 bring it to 11 rows and appending row 22 spills
  // rows 11 to 21. Rows 22 to 29 stay, and the reload has to put both files, in order, ahead of
  // them.
  fill(groups[0], 12, 30);
  EXPECT_EQ(groups[0].spill_files().size(), 2u);
  ASSERT_TRUE(groups[0].reload_spilled().ok());
  EXPECT_EQ(keys(groups[0]), range(0, 30));
  EXPECT_EQ(groups[0].row_count(), 30u);
  EXPECT_EQ(groups[0].spilled_row_count(), 0u);
  EXPECT_TRUE(groups[0].spill_files().empty());
  EXPECT_TRUE(files().empty());
  // The same position gave nothing while its row was spilled.
  EXPECT_EQ(*node_group_value(groups, 3, 1), str("r3"));
  EXPECT_EQ(groups[0].column(0).zone_map().max()->as_int64(), 29);
  EXPECT_EQ(groups[0].column(1).zone_map().min()->as_string(), "r0");
  EXPECT_TRUE(groups[0].reload_spilled().ok());  // nothing left to do
}

TEST_F(SpillTest, GroupWithoutColumnsNeverSpills) {
  NodeGroup g = group(spiller(64), 0);
  // At 64 a row, 100 rows would be far above the threshold of 64, yet nothing is written. The row
  // count must also be right with no column to take it from.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(g.append({}, false, 0).ok());
  EXPECT_EQ(g.row_count(), 100u);
  EXPECT_TRUE(files().empty());
}

TEST_F(SpillTest, NonFiniteFloatsReadBackExactly) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Value> specials = {
      Value::make_double(std::numeric_limits<double>::quiet_NaN()),
      Value::make_double(std::bit_cast<double>(uint64_t{0xfff0000000000001})),
      Value::make_double(inf),
      Value::make_double(-inf),
      Value::make_double(-0.0),
      Value::make_float(std::numeric_limits<float>::quiet_NaN()),
      Value::make_float(-std::numeric_limits<float>::infinity()),
      Value::make_list({Value::make_double(inf), Value::null()}),
  };
  NodeGroup g = group(spiller(64), 1);
  // At 64 a row, two rows in memory (128) exceed the threshold, so the third, fifth and seventh
  // appends each spill a pair. Six of the eight values thus pass through a file, and the last two
  // never leave memory.
  for (const Value& v : specials) ASSERT_TRUE(g.append({v}, false, 0).ok());
  EXPECT_GE(g.spill_files().size(), 3u);
  ASSERT_TRUE(g.reload_spilled().ok());
  ASSERT_EQ(g.row_count(), specials.size());
  for (size_t i = 0; i < specials.size(); ++i) {
    EXPECT_EQ(exact(g.column(0).value(i)), exact(specials[i])) << i;
  }
}

TEST_F(SpillTest, ReadsLinesLeniently) {
  auto s = spiller(64);
  struct Case {
    std::string content;
    std::vector<std::string> rows;  // debug forms of columns 0 and 1, "|"-joined
    std::string error;
  };
  const std::vector<Case> cases = {
      {"[{\"Int64\":1}]\n  \n\t[{\"Int64\":2},\"Null\"]  \r\n[{\"Int64\":3},{\"Bool\":true},"
       "{\"Int64\":9}]",
       {"Int64(1)|Null", "Int64(2)|Null", "Int64(3)|Bool(true)"},
       ""},
      {"\xE2\x80\x83[{\"Int64\":1},\"Null\"]\xE2\x80\x83\n", {"Int64(1)|Null"}, ""},
      {"", {}, ""},
      {"[{\"Int64\":1},\"Null\"] x\n",
       {},
       "spiller: Failed to deserialize row from spill file: trailing characters at line 1 column "
       "22"},
      {"[{\"Int64\":1},\"Null\"]\n[{\"Double\":null}]\n",
       {},
       "spiller: Failed to deserialize row from spill file: invalid type: null, expected f64 at "
       "line 1 column 15"},
      {"[{\"String\":\"\xFF\"}]\n",
       {},
       "spiller: Failed to read spill file: stream did not "
       "contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    const std::string path = file("hand.jsonl");
    testing::write_file_bytes(path, {c.content.begin(), c.content.end()});
    std::vector<std::vector<Value>> columns(2);
    // One row is there beforehand, to show that reading appends to the columns. The comparison
    // below therefore starts at index 1.
    columns[0].push_back(i64(0));
    columns[1].push_back(i64(0));
    auto r = s->read_rows(path, columns);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << c.content;
      EXPECT_EQ(r.error().to_string(), c.error);
      // This holds even where the first line was good and only the second failed: no row is added
      // until the whole file has been read.
      EXPECT_EQ(columns[0].size(), 1u);  // untouched
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.content << ": " << r.error().to_string();
    std::vector<std::string> got;
    for (size_t i = 1; i < columns[0].size(); ++i) {
      got.push_back(columns[0][i].to_debug_string() + "|" + columns[1][i].to_debug_string());
    }
    EXPECT_EQ(got, c.rows) << c.content;
  }
  std::vector<std::vector<Value>> columns(2);
  EXPECT_EQ(s->read_rows(file("missing.jsonl"), columns).error().to_string(),
            "spiller: Failed to open spill file " + file("missing.jsonl") +
                ": No such file or directory (os error 2)");
}

TEST_F(SpillTest, SpillersOfOneDirectoryNeverShareAFile) {
  // A file left behind (by a crashed process, say) keeps its number.
  testing::write_file_bytes(file("spill_00001.jsonl"), {'x'});
  // While a directory is held, opening its path again gives the same object. Spillers made from
  // either handle therefore draw file numbers from one sequence.
  EXPECT_EQ(SpillDirectory::open(db_.path(), io_), dir_);
  auto first = spiller(640);
  auto second = Spiller::create(SpillDirectory::open(db_.path()), 640);
  NodeGroup a = group(first);
  NodeGroup b = group(second);
  // Number 1 is taken by the file on disk, so the first spill of a gets 2 and that of b gets 3.
  // Then a, with row 11 in memory, spills again when row 22 arrives and gets 4.
  fill(a, 0, 12);
  fill(b, 100, 112);
  fill(a, 12, 24);
  EXPECT_EQ(a.spill_files(),
            (std::vector<std::string>{file("spill_00002.jsonl"), file("spill_00004.jsonl")}));
  EXPECT_EQ(b.spill_files(), (std::vector<std::string>{file("spill_00003.jsonl")}));
  EXPECT_EQ(testing::read_file_bytes(file("spill_00001.jsonl")), std::vector<uint8_t>{'x'});
  ASSERT_TRUE(a.reload_spilled().ok());
  ASSERT_TRUE(b.reload_spilled().ok());
  EXPECT_EQ(keys(a), range(0, 24));
  EXPECT_EQ(keys(b), range(100, 112));
}

TEST_F(SpillTest, ReleaseRemovesOnlyOwnFilesAndTheDatabaseTheDirectory) {
  auto old_spiller = spiller(640);
  auto new_spiller = spiller(640);
  {
    NodeGroup a = group(old_spiller);
    fill(a, 0, 12);
    NodeGroup b = group(new_spiller);
    fill(b, 0, 12);
    EXPECT_EQ(files(), (std::vector<std::string>{"spill_00001.jsonl", "spill_00002.jsonl"}));
    old_spiller.reset();
    // a still holds the old spiller: nothing goes yet.
    EXPECT_EQ(files().size(), 2u);
  }
  // The old spiller is released with a's unread file; b's file stays.
  EXPECT_EQ(files(), (std::vector<std::string>{"spill_00002.jsonl"}));
  NodeGroup c = group(new_spiller);
  fill(c, 0, 12);
  ASSERT_TRUE(c.reload_spilled().ok());
  EXPECT_EQ(keys(c), range(0, 12));

  // The path is copied now because dir_ is null after its reset, and the helpers that read the
  // directory's path cannot be used then.
  const std::string path = dir_->path();
  new_spiller.reset();
  // The group holds the last reference to the spiller, so the spiller and its unread file go here,
  // not at the reset above.
  c.set_spiller(nullptr);
  EXPECT_TRUE(std::filesystem::exists(path));  // the database still holds it
  dir_.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A directory that cannot be removed at the end stays, empty; that is no
// error.
TEST_F(SpillTest, FailedRemovalOfTheDirectoryIsIgnored) {
  NodeGroup g = group(spiller(640));
  fill(g, 0, 12);
  ASSERT_FALSE(files().empty());
  const std::string path = dir_->path();
  // This drops the only reference to the spiller, which deletes its file. The directory is
  // therefore already empty when its own removal is made to fail.
  g.set_spiller(nullptr);
  io_->fail_nth(Op::RemoveDir, 0);
  dir_.reset();
  EXPECT_EQ(io_->count(Op::RemoveDir), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(path));
}

TEST_F(SpillTest, MissingDirectoryIsMadeAgain) {
  NodeGroup g = group(spiller(640));
  // The directory vanishes before the first spill, so that spill has to create it again before it
  // can write its file.
  std::filesystem::remove_all(dir_->path());
  fill(g, 0, 30);
  ASSERT_TRUE(g.reload_spilled().ok());
  EXPECT_EQ(keys(g), range(0, 30));
}

// Every failure of a spill leaves the rows in memory and no file behind;
// the next append spills them.
TEST_F(SpillTest, FailedSpillKeepsRowsInMemory) {
  struct Case {
    Op op;
    int err;
    std::string error;  // {} stands for the file's path
  };
  // One failure for each step of writing a file: creating, writing, syncing and closing. A late
  // failure counts as much as an early one, since the rows may leave memory only once the file is
  // complete.
  const std::vector<Case> cases = {
      {Op::Open, EACCES,
       "spiller: Failed to create spill file {}: Permission denied (os error 13)"},
      {Op::Write, ENOSPC,
       "spiller: Failed to write spill file: No space left on device (os error 28)"},
      {Op::Sync, EIO, "spiller: Failed to write spill file: Input/output error (os error 5)"},
      {Op::Close, EIO, "spiller: Failed to write spill file: Input/output error (os error 5)"},
  };
  for (const auto& c : cases) {
    NodeGroup g = group(spiller(640));
    fill(g, 0, 11);
    io_->clear_faults();
    io_->set_errno(c.err);
    io_->fail_nth(c.op, 0);
    auto r = g.append(row_of(11), false, 0);
    ASSERT_FALSE(r.ok());
    std::string expected = c.error;
    // The first case fails the directory's first number.
    if (auto at = expected.find("{}"); at != std::string::npos) {
      expected.replace(at, 2, file("spill_00001.jsonl"));
    }
    EXPECT_EQ(r.error().to_string(), expected);
    // The row whose append failed is not added either, so the caller can append row 11 again
    // without making a duplicate.
    EXPECT_EQ(keys(g), range(0, 11));
    EXPECT_TRUE(g.spill_files().empty());
    EXPECT_TRUE(files().empty());
    io_->clear_faults();
    fill(g, 11, 12);
    ASSERT_TRUE(g.reload_spilled().ok());
    EXPECT_EQ(keys(g), range(0, 12));
  }
}

// A reload that fails leaves every spill file listed and in place; a later
// reload brings every row back.
TEST_F(SpillTest, FailedReloadKeepsTheSpillList) {
  NodeGroup g = group(spiller(640));
  // Rows 0 to 10 go to the first file and 11 to 21 to the second, and 22 to 29 stay in memory.
  fill(g, 0, 30);
  const std::vector<std::string> listed = g.spill_files();
  ASSERT_EQ(listed.size(), 2u);
  for (Op op : {Op::Open, Op::Read}) {
    io_->clear_faults();
    io_->set_errno(EIO);
    io_->fail_nth(op, 1);  // the second file
    auto r = g.reload_spilled();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(),
              op == Op::Open
                  ? "spiller: Failed to open spill file " + listed[1] +
                        ": Input/output error (os error 5)"
                  : "spiller: Failed to read spill file: Input/output error (os error 5)");
    EXPECT_EQ(g.spill_files(), listed);
    EXPECT_EQ(files().size(), 2u);
    // The first file was read without trouble, but its rows are not kept in memory. Otherwise a
    // later reload, which starts again from the full list, would bring them in twice.
    EXPECT_EQ(keys(g), range(22, 30));
  }
  io_->clear_faults();
  // This reference keeps the spiller alive while the group is detached. Without it, detaching
  // would release the spiller, and its unread files would be deleted with it.
  std::shared_ptr<Spiller> own = g.spiller();
  g.set_spiller(nullptr);
  EXPECT_EQ(g.reload_spilled().error().to_string(), "spiller: No spiller attached to NodeGroup");
  EXPECT_EQ(g.spill_files(), listed);
  g.set_spiller(own);
  ASSERT_TRUE(g.reload_spilled().ok());
  EXPECT_EQ(keys(g), range(0, 30));
  EXPECT_TRUE(files().empty());
}

// Insertions recorded before a spill stay, under the rows' final positions.
TEST_F(SpillTest, VersionRecordsSurviveSpillAndReload) {
  NodeGroup g = group(spiller(640));
  g.ensure_version_chunks();
  fill(g, 0, 12, true, 7);
  fill(g, 12, 25, true, 8);
  // Appending row 11 spilled rows 0 to 10, yet that row is recorded at position 11, not at 0 where
  // it sits in memory. Positions count the spilled rows, so they need no change after a reload.
  EXPECT_EQ(g.version_chunks()[0].inserted().at(7), [] {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < 12; ++i) v.push_back(i);
    return v;
  }());
  ASSERT_TRUE(g.reload_spilled().ok());
  const VersionRecords records = g.version_chunks()[0].inserted();
  ASSERT_EQ(records.at(8).size(), 13u);
  EXPECT_EQ(records.at(8).front(), 12u);
  EXPECT_EQ(records.at(8).back(), 24u);
  // With all rows back in memory, a recorded position leads straight to its row: position 24 holds
  // key 24.
  EXPECT_EQ(g.value(records.at(8).back(), 0)->as_int64(), 24);
}

TEST_F(SpillTest, CapacityCountsSpilledRows) {
  // Spilling starts above 1000 rows, so each file takes 1001. Four spills move 4004 rows out and
  // leave 92 in memory, and the group must still refuse row 4097.
  NodeGroup g = group(spiller(64 * 1000));
  fill(g, 0, 4096);
  EXPECT_GT(g.spilled_row_count(), 0u);
  EXPECT_EQ(g.append(row_of(4096), false, 0).error().first(), "node group is already full");
  ASSERT_TRUE(g.reload_spilled().ok());
  EXPECT_EQ(keys(g), range(0, 4096));
}

}  // namespace
}  // namespace ruvo::storage
