// Commits, rollbacks and checkpoints on several threads over one database.
//
// The first tests put a second thread at one exact moment of a commit or a
// rollback: the fault-injecting file system runs it from inside a chosen file
// call of the first thread, and lets that call go on once the second thread
// has reached its point (or has ended). The last test runs many threads at
// once and then crashes at a random file call.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/fault_injection_file_io.h"
#include "base/test/temp_dir.h"
#include "storage/wal/group_commit.h"
#include "transaction/test/directory_database.h"
#include "transaction/test/write_transaction.h"
#include "storage/storage_error.h"
#include "transaction/transaction_error.h"

namespace ruvo::transaction {
namespace {

using namespace std::chrono_literals;
using Fault = FaultInjectionFileIo::Fault;
using Op = FaultInjectionFileIo::Op;
using People = std::map<int64_t, std::string>;  // live Person keys and names

Value int_value(int64_t v) { return Value::make_int64(v); }
Value string_value(std::string v) { return Value::make_string(std::move(v)); }

// A one-shot signal between threads.
class Event {
 public:
  void set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// Runs `second` on a thread of its own from inside the first write to the
// log that the arming thread makes (once). That write waits until `second`
// has called reached() or has returned, then goes on, or fails with `fail`.
// A thread that calls stop_here() finds every later file call of its own
// failing, as if the machine had stopped it there.
class SecondThreadAtLogWrite {
 public:
  using Body = std::function<void(SecondThreadAtLogWrite&)>;
  SecondThreadAtLogWrite(FaultInjectionFileIo& io, bool fail, Body second)
      : io_(io), second_(std::move(second)) {
    io_.set_rule([this, fail, owner = std::this_thread::get_id()](Op op, const std::string& path,
                                                                  uint64_t) {
      if (stopped_) return Fault::Fail;
      if (op != Op::Write || std::this_thread::get_id() != owner ||
          !path.ends_with(storage::kWalFileName) || fired_) {
        return Fault::None;
      }
      fired_ = true;
      thread_ = std::thread([this] {
        second_(*this);
        arrived_.set();
      });
      arrived_.wait();
      return fail ? Fault::Fail : Fault::None;
    });
  }
  ~SecondThreadAtLogWrite() { join(); }

  void reached() { arrived_.set(); }
  static void stop_here() { stopped_ = true; }
  // Waits for the second thread; whether it ran.
  bool join() {
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  FaultInjectionFileIo& io_;
  Body second_;
  static thread_local bool stopped_;
  bool fired_ = false;  // read and written by the arming thread only
  Event arrived_;
  std::thread thread_;
};

thread_local bool SecondThreadAtLogWrite::stopped_ = false;

People people_of(const storage::StorageManager& storage) {
  People out;
  auto person = *storage.node_tables().get(DirectoryDatabase::kPerson);
  for (const auto& [text, row] : person->pk_map()) {
    const storage::StoredValue name = person->get_value(row, 1);
    out[std::stoll(text)] = name != nullptr ? name->to_display_string() : "?";
  }
  return out;
}

// A database directory on the fault-injecting file system, opened.
struct OpenDatabase {
  OpenDatabase() { EXPECT_EQ(db.open(), ""); }

  storage::NodeTable& person() { return **db.storage.node_tables().get_mut(0); }
  // Key `id` named `name`, inserted and committed.
  void commit_person(int64_t id, const std::string& name) {
    WriteTransaction t(db.tm, db.wal, db.tables);
    ASSERT_TRUE(t.writer.insert_node(person(), {int_value(id), string_value(name)}).ok());
    ASSERT_TRUE(t.commit().ok());
  }
  // The machine stops now: unsynced writes are lost. Then the directory is
  // opened anew; none when the open fails.
  std::optional<People> people_after_crash() {
    io->clear_faults();
    EXPECT_TRUE(io->drop_unsynced_writes().ok());
    DirectoryDatabase reopened(dir.path(), local_file_io());
    const std::string failure = reopened.open();
    EXPECT_EQ(failure, "");
    if (!failure.empty()) return std::nullopt;
    return people_of(reopened.storage);
  }

  testing::TempDir dir{"ruvo-interleave"};
  std::shared_ptr<FaultInjectionFileIo> io = std::make_shared<FaultInjectionFileIo>();
  DirectoryDatabase db{dir.path(), io};
};

// A checkpoint after another transaction's commit (it never waits) comes
// while a transaction writes its record to the log: as it commits (flushing
// itself or through a group-commit coordinator), as its commit's flush
// fails, or as it rolls back. Were the checkpoint to run, its
// table half would write the tables as they are then, and the machine stops
// it before its log half. The transaction is still in progress, so the
// checkpoint must not write its changes: the reopened directory opens and
// holds exactly what was committed.
TEST(Interleaving, CheckpointWhileATransactionWritesItsRecord) {
  enum class Ending { Commit, GroupCommit, Rollback };
  struct Case {
    const char* what;
    Ending ending;
    bool flush_fails;
    People after;
  } cases[] = {
      {"commit", Ending::Commit, false, {{1, "one"}, {2, "two"}}},
      {"commit whose flush fails", Ending::Commit, true, {{1, "one"}}},
      {"group commit", Ending::GroupCommit, false, {{1, "one"}, {2, "two"}}},
      {"group commit whose flush fails", Ending::GroupCommit, true, {{1, "one"}}},
      {"rollback", Ending::Rollback, false, {{1, "one"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenDatabase open;
    DirectoryDatabase& db = open.db;
    open.commit_person(1, "one");
    // The committer leads its own group and flushes on its own thread.
    storage::GroupCommit group(std::shared_ptr<storage::LockedWal>(&db.wal, [](auto*) {}), 0ms,
                               1ms);
    WriteTransaction t(db.tm, db.wal, db.tables,
                       c.ending == Ending::GroupCommit ? &group : nullptr);
    ASSERT_TRUE(t.writer.insert_node(open.person(), {int_value(2), string_value("two")}).ok());

    SecondThreadAtLogWrite at(*open.io, c.flush_fails, [&](auto& second) {
      CheckpointTarget target{db.wal, db.buffers.get(), [&]() -> Result<void, StorageError> {
                                auto r = db.persist();
                                second.stop_here();
                                second.reached();
                                return r;
                              }};
      (void)checkpoint_when_quiet(db.tm, target, 0ms);
    });
    if (c.ending == Ending::Rollback) {
      (void)t.rollback();
    } else {
      EXPECT_EQ(t.commit().ok(), !c.flush_fails);
    }
    ASSERT_TRUE(at.join());
    EXPECT_EQ(people_of(db.storage), c.after);
    EXPECT_EQ(open.people_after_crash(), c.after);
  }
}

// A rolls back its update of a row; B writes the same row while A's rollback
// writes its record, then commits once A has ended. B must not write before
// A's old value is back (A's undo would overwrite B's value): B's committed
// value is what memory, the log and the reopened directory hold.
TEST(Interleaving, SecondWriterOfARowBeingRolledBack) {
  OpenDatabase open;
  DirectoryDatabase& db = open.db;
  open.commit_person(1, "before");
  WriteTransaction a(db.tm, db.wal, db.tables);
  ASSERT_TRUE(a.writer.update_node(open.person(), 0, 1, string_value("A")).ok());

  Event a_ended;
  std::optional<Result<void, TransactionError>> first_write;
  std::optional<Result<void, TransactionError>> b_commit;
  SecondThreadAtLogWrite at(*open.io, false, [&](auto& second) {
    WriteTransaction b(db.tm, db.wal, db.tables);
    first_write = b.writer.update_node(open.person(), 0, 1, string_value("B"));
    second.reached();
    a_ended.wait();
    if (!first_write->ok()) {
      ASSERT_TRUE(b.writer.update_node(open.person(), 0, 1, string_value("B")).ok());
    }
    b_commit = b.commit();
  });
  ASSERT_TRUE(a.rollback().ok());
  a_ended.set();
  ASSERT_TRUE(at.join());

  ASSERT_TRUE(first_write.has_value());
  if (!first_write->ok()) {
    EXPECT_EQ(first_write->error().to_string(),
              "write conflict on table 0 row 0: txn#2 also modified this row");
  }
  ASSERT_TRUE(b_commit.has_value());
  EXPECT_TRUE(b_commit->ok());
  EXPECT_EQ(people_of(db.storage), (People{{1, "B"}}));
  // Nothing was checkpointed: the reopened tables come from the log alone.
  EXPECT_EQ(open.people_after_crash(), (People{{1, "B"}}));
}

// Threads commit, roll back and checkpoint over one database, then the
// machine crashes at a random file call; each round reopens the directory the
// last one left. Every reopen succeeds and holds exactly the acknowledged
// commits, and so do the tables in memory just before the crash.
TEST(InterleavingStress, ThreadsThenACrashAtARandomCall) {
  constexpr int kRounds = 16;
  constexpr int kThreads = 4;
  constexpr int kStepsPerThread = 25;
  const testing::TempDir dir("ruvo-stress");
  std::mt19937_64 random(0x5EED);
  People acknowledged;
  uint64_t checkpoints = 0;
  uint64_t commits = 0;
  uint64_t calls = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto io = std::make_shared<FaultInjectionFileIo>();
    // Odd rounds share flushes through a group-commit coordinator.
    std::optional<DirectoryDatabase> db;
    db.emplace(dir.path(), io);
    ASSERT_EQ(db->open(), "");
    ASSERT_EQ(people_of(db->storage), acknowledged);
    std::optional<storage::GroupCommit> group;
    if (round % 2 == 1) {
      group.emplace(std::shared_ptr<storage::LockedWal>(&db->wal, [](auto*) {}), 200us, 1ms);
    }
    io->crash_after(random() % 1000);

    // What each thread saw acknowledged: its keys (key % kThreads) and their
    // names, deleted keys without a name.
    std::vector<std::map<int64_t, std::optional<std::string>>> acked(kThreads);
    std::vector<uint64_t> thread_checkpoints(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t, seed = random()] {
        std::mt19937_64 rng(seed);
        std::map<int64_t, std::string> mine;
        for (const auto& [k, name] : acknowledged) {
          if (k % kThreads == t) mine[k] = name;
        }
        for (int step = 0; step < kStepsPerThread; ++step) {
          const int64_t fresh = (int64_t{round} * 1000 + step) * kThreads + t;
          const std::string name = "r" + std::to_string(round) + "s" + std::to_string(step);
          const int kind = static_cast<int>(rng() % 10);
          if (kind == 9) {
            thread_checkpoints[t] +=
                checkpoint_statement(db->tm, db->checkpoint, 20ms).ok() ? 1 : 0;
            continue;
          }
          WriteTransaction w(db->tm, db->wal, db->tables, group ? &*group : nullptr);
          std::map<int64_t, std::optional<std::string>> changes;
          auto some_key = [&]() -> std::optional<int64_t> {
            if (mine.empty()) return std::nullopt;
            auto it = mine.begin();
            std::advance(it, rng() % mine.size());
            return it->first;
          };
          bool ok = true;
          {
            auto person = *db->storage.node_tables().get_mut(DirectoryDatabase::kPerson);
            auto row_of = [&](int64_t k) {
              const auto row = person->find_key(int_value(k));
              EXPECT_TRUE(row.has_value()) << "key " << k << " lost";
              return row.value_or(UINT64_MAX);
            };
            if (kind <= 3 || kind == 7) {  // insert, and with 7 an update beside it
              ok = w.writer.insert_node(*person, {int_value(fresh), string_value(name)}).ok();
              changes[fresh] = name;
            }
            if (auto k = some_key(); ok && k && (kind == 4 || kind == 5 || kind == 7)) {
              ok = w.writer.update_node(*person, row_of(*k), 1, string_value(name + "u")).ok();
              changes[*k] = name + "u";
            }
            if (auto k = some_key(); ok && k && kind == 6) {
              ok = w.writer.delete_node(*person, row_of(*k)).ok();
              changes[*k] = std::nullopt;
            }
            if (auto k = some_key(); k && kind == 8) {
              // A statement that fails on a duplicate key; its transaction
              // is rolled back.
              ok = w.writer.insert_node(*person, {int_value(*k), string_value("dup")}).ok();
            }
          }
          if (!ok || rng() % 4 == 0) {
            (void)w.rollback();
            continue;
          }
          if (!w.commit(CommitOptions{300, &db->checkpoint}).ok()) continue;
          for (auto& [k, v] : changes) {
            acked[t][k] = v;
            if (v) {
              mine[k] = *v;
            } else {
              mine.erase(k);
            }
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    for (uint64_t n : thread_checkpoints) checkpoints += n;
    for (const auto& changes : acked) {
      commits += changes.size();
      for (const auto& [k, v] : changes) {
        if (v) {
          acknowledged[k] = *v;
        } else {
          acknowledged.erase(k);
        }
      }
    }
    EXPECT_EQ(people_of(db->storage), acknowledged);
    io->crash_after(0);
    calls += io->total_calls();
    group.reset();
    db.reset();
    io->clear_faults();
    const auto dropped = io->drop_unsynced_writes();
    ASSERT_TRUE(dropped.ok()) << dropped.error().to_string();
  }
  DirectoryDatabase last(dir.path(), local_file_io());
  ASSERT_EQ(last.open(), "");
  EXPECT_EQ(people_of(last.storage), acknowledged);
  std::printf("stress: %d rounds, %llu acknowledged changes, %llu CHECKPOINT statements run, "
              "%llu file calls\n",
              kRounds, static_cast<unsigned long long>(commits),
              static_cast<unsigned long long>(checkpoints), static_cast<unsigned long long>(calls));
}

}  // namespace
}  // namespace ruvo::transaction
