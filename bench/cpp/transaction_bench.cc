// Commit latency of a one-row write transaction beside the physical limit of
// the file system, and commit throughput with several threads.
//
//   BM_WriteSync8KiB      one 8 KiB append (pwrite) and fdatasync on a file in
//                         the same directory: the limit a durable commit
//                         cannot beat
//   BM_CommitOneRow       begin, lock a row, one undo entry, one Insert record
//                         (Int64 and String), commit: Batch and Commit
//                         records written and synced; rounds alternate with
//                         one 8 KiB append and fdatasync. Counters: limit_us,
//                         the mean of those; limit_ratio = limit time /
//                         commit time (> 1 = ruvo ahead; the goal is at
//                         least 1 / 1.2)
//   BM_CommitThreads/group:G/threads:N
//                         the same with N threads committing at once
//                         (commits/s as items_per_second); group:0 flushes
//                         under the WAL lock, group:1 shares flushes through
//                         a group-commit coordinator (window 0, wait 50 us)
//
// The log's checkpoint after each commit is left out (threshold 0): it
// belongs to the tables. Files go to $RUVO_BENCH_DIR, else the current
// directory, so that the disk under test is the one the database would use.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/test/temp_dir.h"
#include "base/value.h"
#include "storage/wal/group_commit.h"
#include "storage/wal/wal.h"
#include "storage/wal/wal_record_buffer.h"
#include "transaction/commit.h"
#include "storage/storage_error.h"

namespace {

using namespace ruvo;
using namespace ruvo::transaction;

// A fresh directory under $RUVO_BENCH_DIR, else the current directory.
std::unique_ptr<ruvo::testing::TempDir> bench_dir() {
  const char* env = ::getenv("RUVO_BENCH_DIR");
  return std::make_unique<ruvo::testing::TempDir>(
      "ruvo-txn-bench", env != nullptr ? env : std::filesystem::current_path().string());
}

// A file appended 8 KiB at a time, each append made durable with fdatasync
// (the call the log uses): one round is the physical limit of one commit.
class SyncFile {
 public:
  explicit SyncFile(const std::string& dir) : path_(dir + "/limit.bin") {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0 || ::fsync(fd_) != 0) ::abort();
  }
  ~SyncFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  SyncFile(const SyncFile&) = delete;
  SyncFile& operator=(const SyncFile&) = delete;

  void append_and_sync() {
    if (::pwrite(fd_, page_.data(), page_.size(), offset_) != static_cast<ssize_t>(page_.size())) {
      ::abort();
    }
    offset_ += static_cast<off_t>(page_.size());
    if (::fdatasync(fd_) != 0) ::abort();
  }

 private:
  std::string path_;
  int fd_ = -1;
  off_t offset_ = 0;
  std::vector<char> page_ = std::vector<char>(8192, 'x');
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class NoTables : public UndoTarget {
 public:
  Result<void, StorageError> undo(const UndoEntry&) override { return {}; }
};

struct Database {
  explicit Database(const std::string& dir, bool group_commit = false)
      : wal(std::make_shared<storage::LockedWal>(
            std::move(*storage::Wal::open(local_file_io(), dir)))) {
    if (group_commit) {
      group = std::make_unique<storage::GroupCommit>(wal, std::chrono::microseconds(0),
                                                     std::chrono::microseconds(50));
    }
  }
  TransactionManager manager;
  std::shared_ptr<storage::LockedWal> wal;
  std::unique_ptr<storage::GroupCommit> group;
  NoTables tables;
};

void commit_one_row(Database& db, TransactionSet& own, uint64_t row) {
  auto txn = db.manager.begin();
  if (!txn.ok()) ::abort();
  own.add((*txn)->id());
  if (!db.manager.lock_row(**txn, 1, row).ok()) ::abort();
  (*txn)->log_undo_insert(1, row);
  const Value values[] = {Value::make_int64(static_cast<int64_t>(row)), Value::make_string("name")};
  const storage::WalRecord record = storage::WalRecord::insert(1, storage::encode_row(values));
  own.append_wal_records((*txn)->id(), {&record, 1});
  TransactionContext ctx{own, db.manager, *db.wal, db.tables, db.group.get()};
  if (!commit_transaction(ctx, **txn, CommitOptions{0, {}}).ok()) ::abort();
}

void BM_WriteSync8KiB(benchmark::State& state) {
  const auto dir = bench_dir();
  SyncFile file(dir->path());
  for (auto _ : state) file.append_and_sync();
}
BENCHMARK(BM_WriteSync8KiB)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Each round commits once and then appends and syncs 8 KiB on the limit
// file, so that both see the same moment of a shared disk; the time reported
// is the commit's.
void BM_CommitOneRow(benchmark::State& state) {
  const auto dir = bench_dir();
  double commit_total = 0;
  double limit_total = 0;
  {
    Database db(dir->path());
    SyncFile limit(dir->path());
    TransactionSet own;
    uint64_t row = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      commit_one_row(db, own, row++);
      const double commit = seconds_since(start);
      const auto limit_start = std::chrono::steady_clock::now();
      limit.append_and_sync();
      limit_total += seconds_since(limit_start);
      commit_total += commit;
      state.SetIterationTime(commit);
    }
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["limit_us"] = limit_total / n * 1e6;
  state.counters["limit_ratio"] = limit_total / commit_total;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CommitOneRow)->Unit(benchmark::kMicrosecond)->UseManualTime();

std::unique_ptr<Database> shared_db;
std::unique_ptr<ruvo::testing::TempDir> shared_dir;

void open_shared(const benchmark::State& state) {
  shared_dir = bench_dir();
  shared_db = std::make_unique<Database>(shared_dir->path(), state.range(0) != 0);
}

void close_shared(const benchmark::State&) {
  shared_db.reset();
  shared_dir.reset();
}

void BM_CommitThreads(benchmark::State& state) {
  TransactionSet own;
  uint64_t row = static_cast<uint64_t>(state.thread_index()) << 40;
  for (auto _ : state) commit_one_row(*shared_db, own, row++);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CommitThreads)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Setup(open_shared)
    ->Teardown(close_shared)
    ->ArgName("group")
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(4)
    ->Threads(16);

}  // namespace
