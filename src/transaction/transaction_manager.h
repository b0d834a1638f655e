#pragma once

// TransactionManager: the database-wide register of write transactions.
// It hands out ids (from 1) and versions, lists the running transactions
// and the commit versions of the ended ones, admits writers through the
// writer gate, and holds the locks that keep writers apart:
//
// - Writer gate. With concurrent_writes (the default) any number of write
//   transactions run at once; without it one at a time, and a second writer
//   fails at once with ConcurrentWriteNotAllowed: the engine runs under the
//   host's interpreter lock, so waiting for the slot could never end.
// - Table locks, taken by statements while concurrent_writes is off: a table
//   locked by another transaction fails with TableLocked.
// - Row locks, taken before a row is changed: a row changed by another
//   running transaction fails the change with WriteConflict. So no two
//   running transactions ever hold changes to one row, and undoing a
//   transaction by its before-images never touches another's writes.
// - Appended rows: rows (edges) a transaction has just appended are
//   nobody else's; they are locked as runs of consecutive numbers, one entry
//   per run, and a run counts like a row lock on each of its rows.
// - Key locks, taken for the primary key of a deleted node and for the old
//   and new key of an update of the key column: a key deleted by a running
//   transaction cannot be inserted by another (WriteConflict naming the
//   deleted row), so undoing the delete never enters a key twice. The key of
//   a row a transaction appended is held by it through the row's run while
//   the row holds it (the writer asks new_row_holder); only a key it moves
//   away from, or deletes, takes a key lock of its own.
//
// Active: a transaction counts as active from begin until its outcome is
// settled and nothing of it can change the tables or the log any more: a
// commit once its log records are durable, a rollback once its undo has run
// (its locks are given back only then, so nobody writes its rows while they
// are being put back). A checkpoint runs only while none is active
// (run_quiesced) and begin counts a new transaction under drain_lock, so the
// checkpoint's table half never sees changes that are not durable, and no
// log record lands between its table half and the emptying of the log.
//
// Versions: a commit takes committed_version and raises it by one; a reader
// reads it. So the first commit gets version 1 and a transaction begun after
// it reads 2. A transaction counts as committed for a reader when the
// reader's snapshot holds it at a version not above the reader's read
// version. Running transactions change rows in place; a reader that does not
// count them as committed reads those rows from their undo entries
// (held_changes).
//
// Each structure has its own mutex and no operation holds two of them,
// except that the row locks' mutex is held while a transaction's own lock
// lists its written rows (never the other way round).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "transaction/row_lock_table.h"
#include "transaction/transaction.h"
#include "transaction/transaction_error.h"

namespace ruvo::transaction {

using TransactionPtr = std::shared_ptr<Transaction>;

class TransactionManager {
 public:
  TransactionManager() = default;
  TransactionManager(const TransactionManager&) = delete;
  TransactionManager& operator=(const TransactionManager&) = delete;

  bool concurrent_writes() const { return concurrent_writes_.load(); }
  // Takes effect for transactions begun and statements run after it.
  void set_concurrent_writes(bool on) { concurrent_writes_.store(on); }

  // A new write transaction: the next id, the current committed_version as
  // its read version, a writer slot, listed as active. Without a slot
  // (concurrent_writes off and another writer running) nothing is taken and
  // the error is ConcurrentWriteNotAllowed.
  Result<TransactionPtr, TransactionError> begin();

  // The version a statement without a transaction reads at.
  uint64_t committed_version() const { return committed_version_.load(); }
  uint64_t next_txn_id() const { return next_txn_id_.load(); }
  uint32_t active_count() const { return active_count_.load(); }
  // The writers admitted and not yet released.
  uint32_t writer_count() const;

  // Locks the table for the transaction; a table locked by another gives
  // TableLocked.
  Result<void, TransactionError> lock_table(uint64_t txn_id, uint64_t table_id);
  // Locks the row for the transaction before it changes it, recording it in
  // the transaction's written rows the first time; a row held by another
  // running transaction gives WriteConflict.
  Result<void, TransactionError> lock_row(Transaction& txn, uint64_t table_id, uint64_t row);
  // lock_row of each row in order, under one hold of the lock table; the
  // first conflict stops it, the rows locked before it staying locked.
  Result<void, TransactionError> lock_rows(Transaction& txn, uint64_t table_id,
                                           std::span<const uint64_t> rows);
  // Locks a primary key (by its display text) of the table for the
  // transaction; row names the row that holds or held it. A key held by
  // another running transaction gives WriteConflict with its row.
  Result<void, TransactionError> lock_key(uint64_t txn_id, uint64_t table_id,
                                          const std::string& key, uint64_t row);
  // The transaction holding the key, if any.
  std::optional<uint64_t> key_holder(uint64_t table_id, const std::string& key) const;
  // Whether any transaction holds a key lock in the table: when none does,
  // an insert has no key to test.
  bool has_key_locks(uint64_t table_id) const;
  // WriteConflict when a transaction other than txn_id holds the key;
  // nothing is taken.
  Result<void, TransactionError> check_key(uint64_t txn_id, uint64_t table_id,
                                           const std::string& key) const;

  // Locks rows [first, first + count) of the table, just appended by the
  // transaction, as one run (joined with a run of the transaction that ends
  // at first). Nothing can hold them yet.
  void lock_new_rows(Transaction& txn, uint64_t table_id, uint64_t first, uint64_t count);
  // The transaction whose run holds the row, if any.
  std::optional<uint64_t> new_row_holder(uint64_t table_id, uint64_t row) const;
  // The transaction that has written the row (appended, changed or deleted
  // it) and not yet ended, if any.
  std::optional<uint64_t> row_holder(uint64_t table_id, uint64_t row) const;
  // Whether a transaction other than this one is running: when none is,
  // nothing another holds can stand in its way.
  bool others_running() const { return active_count_.load() > 1; }

  // A run of rows appended to a table by a transaction that holds them.
  struct NewRows {
    uint64_t table_id;
    uint64_t first;
    uint64_t end;
    uint64_t holder;
  };
  // Every run of appended rows held now, by table and then by first row.
  std::vector<NewRows> new_row_runs() const;
  // The in-place changes of a running transaction (see Transaction::changes).
  struct HeldChanges {
    uint64_t holder;
    std::shared_ptr<const ChangesByTable> changes;
  };
  // Those of every running transaction but `skipped` that has changed a row
  // in place.
  std::vector<HeldChanges> held_changes(std::optional<uint64_t> skipped) const;
  // A transaction that holds a lock in the table (a row, a run of appended
  // rows, a key or the table itself): one that has written to it and not
  // yet ended. None when no transaction holds one.
  std::optional<uint64_t> table_writer(uint64_t table_id) const;

  // The row and key locks a transaction holds so far: a mark to give back
  // the ones a failed statement took after it.
  struct LockMark {
    size_t rows = 0;
    size_t keys = 0;
  };
  LockMark lock_mark(const Transaction& txn) const;
  // Gives back the row and key locks the transaction took after the mark
  // (its statement failed and was undone: they guard nothing any more).
  // The runs of rows it appended stay: their rows are deleted slots now.
  void release_locks_after(Transaction& txn, LockMark mark);

  // Marks the transaction committed with the next commit version. It stays
  // active until its log records are durable (settle_durable). May run out
  // of memory (std::bad_alloc, nothing marked); finish() then cannot.
  uint64_t mark_committed(Transaction& txn);
  // The committing transaction's log records are durable: its outcome is
  // settled (a rollback leaves it alone) and it stops counting as active,
  // which wakes the waits for writers; its locks and slot stay until finish.
  void settle_durable(Transaction& txn);
  // Records the commit version, takes the transaction out of the active
  // list when it is still there, and gives back the locks and the writer
  // slot.
  void finish(Transaction& txn);
  // Takes the transaction out of the active list and gives back its locks
  // and writer slot, for a rollback once its undo has run; wakes the waits
  // for writers. False when the transaction had already ended (finished or
  // released before): then nothing is given back twice.
  bool release(Transaction& txn);
  // Takes the id out of the active list.
  void remove_active(uint64_t txn_id);

  // A copy of the commit versions of every transaction committed since the
  // manager was made.
  std::unordered_map<uint64_t, uint64_t> committed_snapshot() const;
  // How many commits the snapshot has taken in. Entries are only ever
  // added, so an unchanged count means an unchanged snapshot.
  size_t committed_count() const {
    std::lock_guard lock(committed_mutex_);
    return committed_order_.size();
  }
  // Appends to `out` the commits (transaction id, commit version) taken in
  // after the first `from`, in the order they were taken; returns the count
  // of all of them. A copy of the snapshot made at count `from` and given
  // these, in order, equals the snapshot at the count returned.
  size_t committed_since(size_t from, std::vector<std::pair<uint64_t, uint64_t>>& out) const;
  // Copies of the running transactions, by id.
  std::map<uint64_t, Transaction> active_transactions() const;
  // The running transaction of that id.
  TransactionPtr find_active(uint64_t txn_id) const;

  // Waits until no transaction runs or the timeout passes; true when none
  // runs.
  bool wait_for_writers(std::chrono::milliseconds timeout);
  // Waits up to the timeout for no transaction to be active, then runs f
  // while keeping new transactions out (begin waits for f to end); false,
  // without running f, when transactions are still active. Transactions that
  // end meanwhile wait for f too before they wake other waiters.
  template <typename F>
  bool run_quiesced(std::chrono::milliseconds timeout, F&& f) {
    std::unique_lock drain(drain_lock_);
    if (!drain_signal_.wait_for(drain, timeout, [&] { return active_count_.load() == 0; })) {
      return false;
    }
    f();
    return true;
  }
  // Runs f, as run_quiesced does, when `txn` is the only active transaction
  // (without waiting); returns whether it ran.
  template <typename F>
  bool run_alone(const Transaction& txn, F&& f) {
    std::unique_lock drain(drain_lock_);
    {
      std::lock_guard lock(active_mutex_);
      if (active_count_.load() != 1 || !active_.contains(txn.id())) return false;
    }
    f();
    return true;
  }

 private:
  // Neither allocates: locks are given back also when no memory is left.
  void release_locks(Transaction& txn);
  // Under row_locks_mutex_: gives back the row locks of the written rows
  // after the first `mark` and forgets those rows.
  void release_rows_after(Transaction& txn, size_t mark);
  void release_writer_slot();
  void notify_ended();

  std::atomic<uint64_t> next_txn_id_{1};
  std::atomic<uint64_t> committed_version_{1};
  std::atomic<uint32_t> active_count_{0};
  std::atomic<bool> concurrent_writes_{true};

  std::mutex drain_lock_;
  std::condition_variable drain_signal_;

  mutable std::mutex active_mutex_;
  std::unordered_map<uint64_t, TransactionPtr> active_;

  mutable std::mutex committed_mutex_;
  std::unordered_map<uint64_t, uint64_t> committed_;
  // Every entry written to committed_, in order.
  std::vector<std::pair<uint64_t, uint64_t>> committed_order_;
  // The entries of commits marked and not yet finished, moved into
  // committed_ by finish(); room for them is kept in committed_ and
  // committed_order_.
  std::unordered_map<uint64_t, uint64_t> staged_;

  mutable std::mutex gate_mutex_;
  uint32_t writers_ = 0;

  struct KeyHash {
    size_t operator()(const std::pair<uint64_t, std::string>& p) const {
      return std::hash<std::string>()(p.second) ^ std::hash<uint64_t>()(p.first);
    }
  };
  // Table locks: table -> holder. Row locks: (table, row) -> holder. Key
  // locks: (table, key) -> (holder, row).
  mutable std::mutex table_locks_mutex_;
  std::unordered_map<uint64_t, uint64_t> table_locks_;
  mutable std::mutex row_locks_mutex_;
  RowLockTable row_locks_;
  // The row locks each transaction holds in row_locks_, by holder.
  std::unordered_map<uint64_t, size_t> row_lock_counts_;
  std::unordered_map<std::pair<uint64_t, std::string>, std::pair<uint64_t, uint64_t>, KeyHash>
      key_locks_;
  // The keys each transaction holds, to release them without a walk of all,
  // and how many key locks each table has.
  std::unordered_map<uint64_t, std::vector<std::pair<uint64_t, std::string>>> held_keys_;
  std::unordered_map<uint64_t, size_t> key_lock_counts_;
  // Rows locked in bulk: a batch of at least kBulkRows rows (a bulk delete's)
  // is held as one bit per row of the table, per holder, rather than as a
  // lock table entry per row; the rows are listed in the transaction's
  // written rows all the same. Few at a time: looked up by a walk.
  static constexpr size_t kBulkRows = 1024;
  struct RowSet {
    uint64_t table_id;
    uint64_t holder;
    std::vector<uint64_t> words;
    bool has(uint64_t row) const {
      return row / 64 < words.size() && ((words[row / 64] >> (row % 64)) & 1) != 0;
    }
  };
  std::vector<RowSet> row_sets_;
  // Under row_locks_mutex_: the holder of the row's lock, whether a lock
  // table entry or a bit of a row set.
  std::optional<uint64_t> lock_holder(uint64_t table_id, uint64_t row) const;
  Result<void, TransactionError> lock_row_set(Transaction& txn, uint64_t table_id,
                                              std::span<const uint64_t> rows);
  // Runs of appended rows: table -> runs ordered by first row, disjoint.
  struct RowRun {
    uint64_t first;
    uint64_t end;
    uint64_t holder;
  };
  std::unordered_map<uint64_t, std::vector<RowRun>> row_runs_;
  // Under row_locks_mutex_.
  const RowRun* run_of(uint64_t table_id, uint64_t row) const;
};

}  // namespace ruvo::transaction
