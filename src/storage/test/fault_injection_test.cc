// Fault injection: the storage files are driven through a file system that
// fails chosen reads, writes, opens, examinations and renames, or crashes and
// drops every write not yet synced. Every failure must surface as an error;
// no zero page, short read or partial file may be taken for data.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/buffer/page.h"
#include "storage/column/disk_column.h"
#include "storage/column/value_codec.h"
#include "storage/storage_error.h"
#include "storage/table/persistence.h"
#include "storage/test/test_util.h"

namespace ruvo::storage {
namespace {

using ruvo::FaultInjectionFileIo;
using testing::TempDir;
using Fault = FaultInjectionFileIo::Fault;
using Op = FaultInjectionFileIo::Op;

constexpr uint64_t kTable = 3;
constexpr size_t kColumns = 2;

// Row r of the test table: an Int64 and a String, every 50th string too
// large for a page.
Value cell(size_t column, uint64_t row) {
  if (column == 0) return Value::make_int64(static_cast<int64_t>(row * 7));
  if (row % 50 == 49)
    return Value::make_string(std::string(9000, static_cast<char>('a' + row % 26)));
  return Value::make_string("row " + std::to_string(row));
}

class FaultInjectionTest : public ::testing::Test {
 protected:
  SharedBufferManager new_bm(std::shared_ptr<FileIo> io) {
    return std::make_shared<LockedBufferManager>(std::make_shared<MemoryAccount>(),
                                                 BufferManagerOptions{}, std::move(io));
  }

  IoResult<TableFiles> open_table(SharedBufferManager bm, bool load) {
    TableFiles t;
    for (size_t c = 0; c < kColumns; ++c) {
      const LogicalType type = c == 0 ? LogicalType::Int64 : LogicalType::String;
      RUVO_ASSIGN_OR_RETURN(
          DiskColumn col, DiskColumn::open(type, kTable, static_cast<uint32_t>(c), dir_.path(), bm,
                                           8192, CompressionType::Uncompressed));
      if (load) {
        RUVO_ASSIGN_OR_RETURN(MetaLoad m, col.read_meta());
        if (m == MetaLoad::Absent) {
          return make_unexpected(IoError::make(IoErrorKind::NotFound, "absent metadata"));
        }
      }
      t.columns.push_back(std::move(col));
    }
    t.overflow.resize(kColumns);
    return t;
  }

  // Appends rows [from, to) and persists them in the order the engine uses:
  // values, then each column's pages, then the overflow file, and last each
  // column's metadata.
  Result<void, StorageError> persist(TableFiles& t, uint64_t from, uint64_t to, FileIo& io) {
    for (uint64_t row = from; row < to; ++row) {
      for (size_t c = 0; c < kColumns; ++c) {
        RUVO_TRY(persistence::append_column_value(t.columns[c], t.overflow[c], row, cell(c, row)));
      }
    }
    for (DiskColumn& c : t.columns) {
      if (auto r = c.flush(); !r.ok())
        return make_unexpected(persistence::persist_error(r.error()));
    }
    RUVO_TRY(persistence::write_overflow_file(kTable, t.overflow, dir_.path(), io));
    for (DiskColumn& c : t.columns) {
      if (auto r = c.write_meta(); !r.ok()) {
        return make_unexpected(persistence::persist_error(r.error()));
      }
    }
    t.persisted_rows = to;
    return {};
  }

  // Loads the table from disk with a clean file system and checks every
  // column holds a prefix of the expected rows: the rows of the last
  // complete persist, or of the failed one, and nothing else.
  void expect_consistent(uint64_t old_rows, uint64_t new_rows) {
    auto bm = new_bm(local_file_io());
    auto t = open_table(bm, true);
    ASSERT_TRUE(t.ok()) << t.error().message;
    auto maps = persistence::read_overflow_file(kTable, t->columns, dir_.path());
    ASSERT_TRUE(maps.ok()) << maps.error().to_string();
    for (size_t c = 0; c < kColumns; ++c) {
      const uint64_t n = t->columns[c].num_values();
      ASSERT_TRUE(n == old_rows || n == new_rows) << "column " << c << " holds " << n;
      for (uint64_t row = 0; row < n; ++row) {
        ASSERT_EQ(*persistence::read_persisted_value(*maps, t->columns, c, row), cell(c, row))
            << "column " << c << " row " << row;
      }
    }
  }

  TempDir dir_;
  // Writes the starting state; its syncs are bookkeeping only, so the sweeps
  // below never wait for the disk.
  std::shared_ptr<FileIo> setup_io_ = std::make_shared<FaultInjectionFileIo>();
};

// A failed page read is an error, never a zero page that a later append
// would write over the column's values.
TEST_F(FaultInjectionTest, FailedPageReadIsAnError) {
  {
    auto t = open_table(new_bm(setup_io_), false);
    ASSERT_TRUE(persist(*t, 0, 300, *setup_io_).ok());
  }
  auto io = std::make_shared<FaultInjectionFileIo>();
  io->set_rule([](Op op, const std::string& path, uint64_t) {
    return op == Op::Read && path.ends_with("col_3_0") ? Fault::Fail : Fault::None;
  });
  auto bm = new_bm(io);
  auto t = open_table(bm, true);
  ASSERT_TRUE(t.ok());
  auto read = t->columns[0].read_value(0);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message, "injected read failure");
  auto appended = t->columns[0].append_value(Value::make_int64(1));
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(appended.error().message, "injected read failure");
  {
    auto guard = bm->lock();
    EXPECT_EQ(guard->num_frames(), 0u);
    auto load = guard->load_page(t->columns[0].file_id(), 0);
    ASSERT_FALSE(load.ok());
  }
  io->set_rule(nullptr);
  EXPECT_EQ(*t->columns[0].read_value(299), cell(0, 299));
  expect_consistent(300, 300);
}

// Short and interrupted transfers are completed, not taken as the page.
TEST_F(FaultInjectionTest, ShortAndInterruptedTransfersAreCompleted) {
  auto io = std::make_shared<FaultInjectionFileIo>();
  io->set_rule([](Op op, const std::string&, uint64_t n) {
    if (op != Op::Read && op != Op::Write) return Fault::None;
    return n % 3 == 0 ? Fault::Interrupt : (n % 3 == 1 ? Fault::Short : Fault::None);
  });
  {
    auto t = open_table(new_bm(io), false);
    ASSERT_TRUE(persist(*t, 0, 400, *io).ok());
  }
  auto t = open_table(new_bm(io), true);
  ASSERT_TRUE(t.ok());
  auto maps = persistence::read_overflow_file(kTable, t->columns, dir_.path(), *io);
  ASSERT_TRUE(maps.ok());
  for (uint64_t row = 0; row < 400; ++row) {
    for (size_t c = 0; c < kColumns; ++c) {
      ASSERT_EQ(*persistence::read_persisted_value(*maps, t->columns, c, row), cell(c, row));
    }
  }
}

TEST_F(FaultInjectionTest, WriteThatAcceptsNothingFails) {
  auto io = std::make_shared<FaultInjectionFileIo>();
  io->set_rule([](Op op, const std::string&, uint64_t) {
    return op == Op::Write ? Fault::Zero : Fault::None;
  });
  auto t = open_table(new_bm(io), false);
  auto r = persist(*t, 0, 10, *io);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "page: persistence I/O error: failed to write whole buffer");
}

// Only a missing file counts as absent; a file that cannot be examined or
// read makes the load fail instead of loading the table empty.
TEST_F(FaultInjectionTest, UnreadableFilesAreErrorsNotAbsent) {
  {
    auto t = open_table(new_bm(setup_io_), false);
    ASSERT_TRUE(persist(*t, 0, 100, *setup_io_).ok());
  }
  struct Case {
    const char* name;
    Op op;
    const char* suffix;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"stat of the data file", Op::Stat, "col_3_1", "injected stat failure"},
      {"open of the metadata file", Op::Open, "col_3_1.meta", "injected open failure"},
      {"read of the metadata file", Op::Read, "col_3_1.meta", "injected read failure"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto io = std::make_shared<FaultInjectionFileIo>();
    const std::string suffix = k.suffix;
    const Op op = k.op;
    io->set_rule([&](Op o, const std::string& path, uint64_t) {
      return o == op && path.ends_with(suffix) ? Fault::Fail : Fault::None;
    });
    auto t = open_table(new_bm(io), true);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().message, k.message);
  }
  auto io = std::make_shared<FaultInjectionFileIo>();
  io->set_rule([](Op o, const std::string& path, uint64_t) {
    return o == Op::Open && path.ends_with(".ovf") ? Fault::Fail : Fault::None;
  });
  auto t = open_table(new_bm(local_file_io()), true);
  ASSERT_TRUE(t.ok());
  auto maps = persistence::read_overflow_file(kTable, t->columns, dir_.path(), *io);
  ASSERT_FALSE(maps.ok());
  EXPECT_EQ(maps.error().to_string(), "page: persistence I/O error: injected open failure");
}

// A persist that fails at any write, close or rename leaves files from which
// the table loads as the previous persist left it, or with the failed
// persist's rows for the columns it completed; never with zero pages or a
// torn file. A failed close of a written file fails the persist.
TEST_F(FaultInjectionTest, PersistFailingAtEveryPointLeavesLoadableFiles) {
  for (Op op : {Op::Write, Op::Close, Op::Rename}) {
    for (Fault fault : {Fault::Fail, Fault::Short}) {
      if (op != Op::Write && fault == Fault::Short) continue;
      for (uint64_t point = 0;; ++point) {
        SCOPED_TRACE("op " + std::to_string(static_cast<int>(op)) + " fault " +
                     std::to_string(static_cast<int>(fault)) + " at " + std::to_string(point));
        std::filesystem::remove_all(dir_.path());
        std::filesystem::create_directory(dir_.path());
        {
          auto t = open_table(new_bm(setup_io_), false);
          ASSERT_TRUE(persist(*t, 0, 300, *setup_io_).ok());
        }
        auto io = std::make_shared<FaultInjectionFileIo>();
        // A short write is followed by a failure: the write is torn.
        io->set_rule([&](Op o, const std::string&, uint64_t n) {
          if (o != op) return Fault::None;
          if (n == point) return fault;
          if (fault == Fault::Short && n == point + 1) return Fault::Fail;
          return Fault::None;
        });
        auto t = open_table(new_bm(io), true);
        ASSERT_TRUE(t.ok());
        t->persisted_rows = 300;
        t->overflow = *persistence::read_overflow_file(kTable, t->columns, dir_.path());
        auto r = persist(*t, 300, 700, *io);
        expect_consistent(300, 700);
        if (r.ok()) {
          ASSERT_GT(point, 0u);
          break;
        }
        EXPECT_TRUE(r.error().to_string().starts_with("page: persistence I/O error: injected"))
            << r.error().to_string();
        ASSERT_LT(point, 1000u);
      }
    }
  }
}

// Damaged files: each damage of a persisted table is an error naming what is
// wrong, never a load that returns other values. In files written before
// checksums, the one damage the format cannot notice is a changed payload
// byte inside a value.
TEST_F(FaultInjectionTest, DamagedFilesAreErrorsNeverOtherValues) {
  using Bytes = std::vector<uint8_t>;
  const std::string dir = dir_.path();
  const auto file = [&](const std::string& name) { return dir + "/" + name; };
  const auto patch = [&](const std::string& name, size_t at, std::vector<uint8_t> bytes) {
    Bytes b = testing::read_file_bytes(file(name));
    ASSERT_LE(at + bytes.size(), b.size()) << name;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<ptrdiff_t>(at));
    testing::write_file_bytes(file(name), b);
  };
  const auto le64 = [](uint64_t v) {
    Bytes b;
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
  };
  const auto resize = [&](const std::string& name, int64_t delta) {
    Bytes b = testing::read_file_bytes(file(name));
    b.resize(static_cast<size_t>(static_cast<int64_t>(b.size()) + delta));
    testing::write_file_bytes(file(name), b);
  };
  // Rewrites the overflow file's entries of column 1.
  const auto edit_overflow = [&](const std::function<void(OverflowMap&)>& edit) {
    auto maps = persistence::parse_overflow_file(testing::read_file_bytes(file("col_3.ovf")), 2);
    ASSERT_TRUE(maps.ok());
    edit((*maps)[1]);
    testing::write_file_bytes(file("col_3.ovf"), persistence::overflow_file_bytes(*maps));
  };
  const auto move_entry = [&](uint64_t from, uint64_t to) {
    edit_overflow([&](OverflowMap& m) {
      auto bytes = m.at(from);
      m.erase(from);
      m[to] = bytes;
    });
  };
  Bytes nested_counts;
  for (size_t i = 0; i < value_codec::kMaxNestingDepth; ++i) {
    nested_counts.insert(nested_counts.end(), {value_codec::kTagList, 0xFF, 0xFF, 0xFF, 0xFF});
  }
  nested_counts.resize(1 << 20, 0);
  const std::string meta0 = "column metadata " + file("col_3_0.meta") + ": ";
  const std::string ovf = "page: persistence I/O error: overflow file " + file("col_3.ovf") + ": ";

  struct Case {
    const char* damage;
    std::function<void()> apply;
    // The start of the error; empty when the load must succeed.
    std::string error;
    // A fault of the file system while loading: the call kind and the path's
    // end.
    std::optional<std::pair<Op, std::string>> fault = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"none", [] {}, ""},
      {"data file cut inside a page", [&] { resize("col_3_0", -100); },
       meta0 + "the data file holds 1 whole pages of 2"},
      {"num_values 300 -> 200", [&] { patch("col_3_0.meta", 24, le64(200)); },
       meta0 + "page 1 starts at row 256 and the next at row 200 (of 200 values)"},
      {"num_values 2^40 with 2 pages", [&] { patch("col_3_0.meta", 24, le64(1ull << 40)); },
       meta0 + "1099511627776 values cannot fill 2 pages of 1 to 256 values"},
      {"page_row_offsets[1] 256 -> 200", [&] { patch("col_3_0.meta", 48, le64(200)); },
       "page: persistence I/O error: row 0 of col_3_0: page 0 of col_3_0 holds 256 values where "
       "its metadata counts 200"},
      {"page_row_offsets[0] 0 -> 1", [&] { patch("col_3_0.meta", 40, le64(1)); },
       meta0 + "page 0 starts at row 1"},
      {"wrong version", [&] { patch("col_3_0.meta", 4, {4}); }, meta0 + "version 4, expected 3"},
      {"wrong type", [&] { patch("col_3_0.meta", 8, {30}); },
       meta0 + "logical type 30, expected 23"},
      {"wrong table", [&] { patch("col_3_0.meta", 12, {4}); }, meta0 + "table id 4, expected 3"},
      {"wrong column", [&] { patch("col_3_0.meta", 20, {1}); },
       meta0 + "column index 1, expected 0"},
      {"metadata cut", [&] { resize("col_3_0.meta", -1); }, meta0 + "truncated (2 page entries)"},
      {"metadata with bytes after it", [&] { resize("col_3_0.meta", 3); }, meta0 + "59 bytes"},
      {"overflow count raised",
       [&] {
         const size_t size = testing::read_file_bytes(file("col_3_1.meta")).size();
         patch("col_3_1.meta", size - 8, le64(7));
       },
       ovf + "holds 6 values of col_3_1, whose metadata counts 7"},
      {"overflow file cut", [&] { resize("col_3.ovf", -1); }, ovf + "cut short at byte"},
      {"overflow file dropped", [&] { std::filesystem::remove(file("col_3.ovf")); },
       ovf + "missing, but col_3_1 keeps 6 values in it"},
      {"overflow entry moved to another row", [&] { move_entry(49, 48); },
       ovf + "row 48 of col_3_1 is not a row whose value overflowed"},
      {"overflow entry moved past the rows", [&] { move_entry(299, 1000); },
       ovf + "holds 5 values of col_3_1, whose metadata counts 6"},
      {"overflow rows out of order", [&] { patch("col_3.ovf", 12, le64(99)); },
       ovf + "rows of column 1 do not increase: row 99 follows row 99"},
      {"overflow value with nested counts",
       [&] { edit_overflow([&](OverflowMap& m) { m[49] = nested_counts; }); },
       "page: persistence I/O error: row 49 of col_3_1: unexpected EOF reading value tag"},
      {"value tag", [&] { patch("col_3_0", 1028, {0x1E}); },
       "page: persistence I/O error: row 0 of col_3_0: unknown value tag: 0x1e"},
      {"page count lowered", [&] { patch("col_3_0", 8192, {43}); },
       "page: persistence I/O error: row 256 of col_3_0: page 1 of col_3_0 holds 43 values where "
       "its metadata counts at least 44"},
      {"read failure", [] {},
       "page: persistence I/O error: row 0 of col_3_1: injected read failure",
       std::pair{Op::Read, std::string("col_3_1")}},
      {"overflow read failure", [] {}, "page: persistence I/O error: injected read failure",
       std::pair{Op::Read, std::string("col_3.ovf")}},
  };
  // The files as written, or as a version before checksums wrote them
  // (column metadata without page checksums, an overflow file without its
  // CRC-32): then the checks of the layout are all that guard the values.
  // Their pages take the offset form, whose bytes the cases change
  // (dense_page_test.cc damages pages of the dense form).
  const auto write_files = [&](bool unchecked) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    {
      ::setenv("RUVO_COLUMN_PAGES", "offset", 1);
      auto t = open_table(new_bm(local_file_io()), false);
      ::unsetenv("RUVO_COLUMN_PAGES");
      ASSERT_TRUE(persist(*t, 0, 300, *local_file_io()).ok());
    }
    if (!unchecked) return;
    for (const char* meta : {"col_3_0.meta", "col_3_1.meta"})
      testing::make_meta_unchecked(file(meta));
    const Bytes ovf = testing::read_file_bytes(file("col_3.ovf"));
    testing::write_file_bytes(file("col_3.ovf"), Bytes(ovf.begin() + 4, ovf.end() - 4));
  };
  for (const bool unchecked : {true, false}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.damage) + (unchecked ? ", unchecked files" : ""));
      write_files(unchecked);
      k.apply();
      auto io = std::make_shared<FaultInjectionFileIo>();
      if (k.fault) {
        const auto [op, suffix] = *k.fault;
        io->set_rule([op, suffix](Op o, const std::string& path, uint64_t) {
          return o == op && path.ends_with(suffix) ? Fault::Fail : Fault::None;
        });
      }
      // The load: metadata, overflow file, then every cell in row order.
      const std::string outcome = [&]() -> std::string {
        auto t = open_table(new_bm(io), true);
        if (!t.ok()) return t.error().message;
        auto maps = persistence::read_overflow_file(kTable, t->columns, dir, *io);
        if (!maps.ok()) return maps.error().to_string();
        for (uint64_t row = 0; row < t->columns[0].num_values(); ++row) {
          for (size_t c = 0; c < kColumns; ++c) {
            auto v = persistence::read_persisted_value(*maps, t->columns, c, row);
            if (!v.ok()) return v.error().to_string();
            if (*v != cell(c, row)) return "other value at row " + std::to_string(row);
          }
        }
        return "";
      }();
      if (k.error.empty()) {
        EXPECT_EQ(outcome, "");
      } else if (unchecked || k.fault) {
        EXPECT_TRUE(outcome.starts_with(k.error)) << outcome;
      } else {
        // Checked files: every damage is an error naming the file.
        EXPECT_NE(outcome, "");
        EXPECT_FALSE(outcome.starts_with("other value")) << outcome;
        EXPECT_NE(outcome.find("col_3"), std::string::npos) << outcome;
      }
    }
  }

  // A changed payload byte inside a value: the page's checksum refuses it;
  // in a column without page checksums it reads back as another value.
  write_files(false);
  patch("col_3_0", 1029, {0x05});
  {
    auto t = open_table(new_bm(local_file_io()), true);
    ASSERT_TRUE(t.ok());
    auto v = t->columns[0].read_value(0);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().message,
              "page 0 of " + file("col_3_0") + " is damaged: its checksum does not match");
  }
  write_files(true);
  patch("col_3_0", 1029, {0x05});
  auto t = open_table(new_bm(local_file_io()), true);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t->columns[0].read_value(0), Value::make_int64(5));
}

// A crash at any call of a persist, with every write not yet synced dropped,
// leaves files from which each column loads with the rows of the previous
// persist or of the crashed one, complete. A crash after the persist
// returned keeps all of its rows.
TEST_F(FaultInjectionTest, CrashDuringPersistLoadsTheOldOrTheNewRows) {
  for (uint64_t calls = 0;; ++calls) {
    SCOPED_TRACE("crash after " + std::to_string(calls) + " calls");
    ASSERT_LT(calls, 1000u);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    auto io = std::make_shared<FaultInjectionFileIo>();
    {
      auto t = open_table(new_bm(io), false);
      ASSERT_TRUE(persist(*t, 0, 300, *io).ok());
    }
    bool done = false;
    {
      auto t = open_table(new_bm(io), true);
      ASSERT_TRUE(t.ok());
      t->persisted_rows = 300;
      t->overflow = *persistence::read_overflow_file(kTable, t->columns, dir_.path(), *io);
      io->crash_after(calls);
      done = persist(*t, 300, 700, *io).ok();
    }
    ASSERT_TRUE(io->drop_unsynced_writes().ok());
    if (done) {
      expect_consistent(700, 700);
      ASSERT_GT(calls, 0u);
      break;
    }
    expect_consistent(300, 700);
  }
}

}  // namespace
}  // namespace ruvo::storage
