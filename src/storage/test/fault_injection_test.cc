// Fault injection: the storage files are driven through a file system that
// fails chosen reads, writes, opens, examinations and renames, or crashes and
// drops every write not yet synced. Every failure must surface as an error;
// no zero page, short read or partial file may be taken for data.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "storage/disk_column.h"
#include "storage/page.h"
#include "storage/persistence.h"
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
  // values, then per column flush and metadata, then the overflow file.
  Result<void, StorageError> persist(TableFiles& t, uint64_t from, uint64_t to, FileIo& io) {
    for (uint64_t row = from; row < to; ++row) {
      for (size_t c = 0; c < kColumns; ++c) {
        RUVO_TRY(persistence::append_column_value(t.columns[c], t.overflow[c], row, cell(c, row)));
      }
    }
    for (DiskColumn& c : t.columns) {
      if (auto r = c.flush(); !r.ok())
        return make_unexpected(persistence::persist_error(r.error()));
      if (auto r = c.write_meta(); !r.ok()) {
        return make_unexpected(persistence::persist_error(r.error()));
      }
    }
    t.persisted_rows = to;
    return persistence::write_overflow_file(kTable, t.overflow, dir_.path(), io);
  }

  // Loads the table from disk with a clean file system and checks every
  // column holds a prefix of the expected rows: the rows of the last
  // complete persist, or of the failed one, and nothing else.
  void expect_consistent(uint64_t old_rows, uint64_t new_rows) {
    auto bm = new_bm(local_file_io());
    auto t = open_table(bm, true);
    ASSERT_TRUE(t.ok()) << t.error().message;
    auto maps = persistence::read_overflow_file(kTable, kColumns, dir_.path());
    ASSERT_TRUE(maps.ok());
    for (size_t c = 0; c < kColumns; ++c) {
      const uint64_t n = t->columns[c].num_values();
      ASSERT_TRUE(n == old_rows || n == new_rows) << "column " << c << " holds " << n;
      for (uint64_t row = 0; row < n; ++row) {
        // Overflow values of rows not yet covered by the overflow file are
        // the one gap the persist order leaves (the file is written last).
        if (row >= old_rows && cell(c, row).kind() == ValueKind::String &&
            cell(c, row).as_string().size() > 8000 && !(*maps)[c].count(row)) {
          continue;
        }
        ASSERT_EQ(persistence::read_persisted_value(*maps, t->columns, c, row), cell(c, row))
            << "column " << c << " row " << row;
      }
    }
  }

  TempDir dir_;
};

// A failed page read is an error, never a zero page that a later append
// would write over the column's values.
TEST_F(FaultInjectionTest, FailedPageReadIsAnError) {
  {
    auto t = open_table(new_bm(local_file_io()), false);
    ASSERT_TRUE(persist(*t, 0, 300, *local_file_io()).ok());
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
  auto maps = persistence::read_overflow_file(kTable, kColumns, dir_.path(), *io);
  ASSERT_TRUE(maps.ok());
  for (uint64_t row = 0; row < 400; ++row) {
    for (size_t c = 0; c < kColumns; ++c) {
      ASSERT_EQ(persistence::read_persisted_value(*maps, t->columns, c, row), cell(c, row));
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
    auto t = open_table(new_bm(local_file_io()), false);
    ASSERT_TRUE(persist(*t, 0, 100, *local_file_io()).ok());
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
  auto maps = persistence::read_overflow_file(kTable, kColumns, dir_.path(), *io);
  ASSERT_FALSE(maps.ok());
  EXPECT_EQ(maps.error().to_string(), "page: persistence I/O error: injected open failure");
}

// A persist that fails at any write or rename leaves files from which the
// table loads as the previous persist left it, or with the failed persist's
// rows for the columns it completed; never with zero pages or a torn file.
TEST_F(FaultInjectionTest, PersistFailingAtEveryPointLeavesLoadableFiles) {
  for (Op op : {Op::Write, Op::Rename}) {
    for (Fault fault : {Fault::Fail, Fault::Short}) {
      if (op == Op::Rename && fault == Fault::Short) continue;
      for (uint64_t point = 0;; ++point) {
        SCOPED_TRACE("op " + std::to_string(static_cast<int>(op)) + " fault " +
                     std::to_string(static_cast<int>(fault)) + " at " + std::to_string(point));
        std::filesystem::remove_all(dir_.path());
        std::filesystem::create_directory(dir_.path());
        {
          auto t = open_table(new_bm(local_file_io()), false);
          ASSERT_TRUE(persist(*t, 0, 300, *local_file_io()).ok());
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
        t->overflow = *persistence::read_overflow_file(kTable, kColumns, dir_.path());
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
      t->overflow = *persistence::read_overflow_file(kTable, kColumns, dir_.path(), *io);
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
