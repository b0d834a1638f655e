#pragma once

// Transaction: the state of one write transaction, shared between the
// transaction manager (which lists it while it runs) and the connection
// that began it. Its undo entries and written rows are appended by the
// statements of its connection and copied by the manager; a small lock of
// its own guards them.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace ruvo::transaction {

enum class TransactionState : uint8_t { Active = 0, Committed = 1, Aborted = 2 };

enum class UndoKind : uint8_t { Update = 0, Insert = 1, Delete = 2 };

// One change to undo, in the value codec:
// - Update: old_bytes holds the column's old value; row is the row (node) or
//   edge index (relationship), column the column or property position.
// - Insert: no bytes; row is the new row or edge index.
// - Delete: a node's old values, one per column in column order; for a
//   relationship the source and destination offsets (UInt64) and then the
//   property values.
struct UndoEntry {
  std::vector<uint8_t> old_bytes;
  uint64_t table_id = 0;
  uint64_t row = 0;
  uint32_t column = 0;
  UndoKind kind = UndoKind::Update;
  friend bool operator==(const UndoEntry&, const UndoEntry&) = default;
};

// The rows of one batch of deletions of a table, in the order they were
// deleted, with their before-images (laid out as a Delete entry's bytes)
// back to back: image i is bytes [ends[i - 1], ends[i]).
struct DeletedRows {
  std::vector<uint64_t> rows;
  std::vector<uint8_t> bytes;
  std::vector<size_t> ends;
  size_t size() const { return rows.size(); }
  std::span<const uint8_t> image(size_t i) const {
    const size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::span<const uint8_t>(bytes).subspan(begin, ends[i] - begin);
  }
  // Appends a row whose image was just added to `bytes`.
  void close_image(uint64_t row) {
    rows.push_back(row);
    ends.push_back(bytes.size());
  }
};

// The update and delete entries of a transaction by table, each table's in
// the order they were made.
using ChangesByTable = std::map<uint64_t, std::vector<UndoEntry>>;

class Transaction {
 public:
  Transaction(uint64_t id, uint64_t read_version) : id_(id), read_version_(read_version) {}
  Transaction(const Transaction& other);
  Transaction& operator=(const Transaction&) = delete;

  uint64_t id() const { return id_; }
  std::optional<uint64_t> read_version() const { return read_version_; }
  std::optional<uint64_t> commit_version() const;
  TransactionState state() const;
  void set_state(TransactionState state);
  void set_commit_version(uint64_t version);

  void log_undo_update(uint64_t table_id, uint64_t row, uint32_t column,
                       std::vector<uint8_t> old_bytes);
  void log_undo_insert(uint64_t table_id, uint64_t row);
  // One insert entry per row of [first, first + count), in row order.
  void log_undo_inserts(uint64_t table_id, uint64_t first, uint64_t count);
  // Rows a bulk insert added without log records (table, first row, count):
  // the commit writes them into the table files itself, or logs them from
  // the table then.
  struct UnloggedRun {
    uint64_t table_id = 0;
    uint64_t first = 0;
    uint64_t count = 0;
  };
  void add_unlogged(UnloggedRun run);
  std::vector<UnloggedRun> unlogged() const;
  void log_undo_delete(uint64_t table_id, uint64_t row, std::vector<uint8_t> old_bytes);
  // One Delete entry per row of the batch, in its order, kept as one run:
  // the images stay in the batch's buffer until an entry is handed out.
  void log_undo_deleted_rows(uint64_t table_id, DeletedRows rows);
  // The undo entries, in the order the changes were made.
  std::vector<UndoEntry> undo() const;
  // The update and delete entries by table: the before-images of the rows
  // the transaction changed in place. Made once after they last changed and
  // shared, unchanged, by every caller until they change again.
  std::shared_ptr<const ChangesByTable> changes() const;
  // How many undo entries there are: a mark to take the later ones back.
  size_t undo_size() const;
  // The undo entries as runs: an Insert entry stands for `count` insert
  // entries of its table, one per row from its row on; a run with `deleted`
  // stands for the Delete entries of that batch's rows [first, first +
  // count); any other entry has a count of 1. A rollback walks them so,
  // without making an entry per row of a large load or bulk delete (which a
  // statement that ran short of memory could not).
  struct UndoRun {
    UndoEntry entry;
    uint64_t count = 1;
    std::shared_ptr<const DeletedRows> deleted{};
    uint64_t first = 0;
  };
  // The runs, in the order the changes were made.
  std::vector<UndoRun> undo_runs() const;
  // Removes and returns the undo entries after the first `mark`, as runs in
  // the order they were made.
  std::vector<UndoRun> take_undo_runs_after(size_t mark);
  // Makes room for `runs` more undo entries, so that recording them after
  // the table changed cannot fail for want of memory: a change is made only
  // once its undo entry is sure to be kept.
  void reserve_undo(size_t runs);
  // Hands the last undo entry after the first `mark` to `undo` (an insert
  // run's rows one by one, its last row first) and forgets it once `undo`
  // returns; an entry whose undo throws stays, for a later walk to take up
  // again. Nothing is copied or allocated. False when no entry is left
  // after the mark.
  template <typename Undo>
  bool undo_last_after(size_t mark, Undo&& undo);
  // The place of a walk over every undo entry from the last to the first
  // that keeps them (a rollback's: the entries stay for who reads them
  // later).
  struct UndoCursor {
    bool started = false;
    size_t run = 0;     // the run being walked
    uint64_t left = 0;  // its entries not yet applied
  };
  // Hands the entry before the cursor to `undo` and moves the cursor past
  // it once `undo` returns. False when the walk is done.
  template <typename Undo>
  bool undo_next(UndoCursor& cursor, Undo&& undo);
  // The (table, row) pairs written, in the order first written; the
  // manager adds a pair just before the transaction first locks the row, so
  // every row lock it holds is listed (a pair whose lock could not be taken
  // may be listed too).
  std::vector<std::pair<uint64_t, uint64_t>> written_rows() const;
  // The ids of the tables the undo entries name, ascending, each once.
  std::vector<uint64_t> written_tables() const;
  void add_written_row(uint64_t table_id, uint64_t row);
  // add_written_row of each row, in order, under one hold of the lock.
  void add_written_rows(uint64_t table_id, std::span<const uint64_t> rows);
  // Room for `more` further pairs, so that as many add_written_row calls
  // after it allocate nothing.
  void reserve_written_rows(size_t more);
  // log_undo_delete of each (row, before-image) in order.
  void log_undo_deletes(uint64_t table_id,
                        std::vector<std::pair<uint64_t, std::vector<uint8_t>>> rows);
  // How many rows are written: a mark to take the later ones back.
  size_t written_rows_size() const;
  // Hands each written row after the first `mark` to `f`, in order, and
  // then forgets them. Nothing is copied or allocated: the locks of a
  // transaction are given back also when no memory is left.
  template <typename F>
  void forget_written_rows_after(size_t mark, F&& f);

  // True the first time only: a transaction's outcome is settled once,
  // either by the commit whose log records have become durable or by the
  // rollback that undoes it; a later rollback leaves it as it is.
  bool take_end();
  // True the first time only: the manager gives back the writer slot and
  // the locks of a transaction once, whether it commits or rolls back.
  bool take_release();

 private:
  const uint64_t id_;
  const std::optional<uint64_t> read_version_;
  mutable std::mutex mutex_;  // guards the fields below
  std::optional<uint64_t> commit_version_;
  TransactionState state_ = TransactionState::Active;
  // The undo entries as runs; undo_count_ is the number of entries the runs
  // stand for.
  void push_undo(UndoEntry entry, uint64_t count);
  static void expand(const UndoRun& run, uint64_t from, std::vector<UndoEntry>& out);
  // Entry i of a run of many (an Insert run's or a batch of deletions'):
  // the Delete entry of a batch is made in `batch_entry_`, whose bytes
  // have room for the largest image of the batches logged.
  const UndoEntry& run_entry(const UndoRun& run, uint64_t i);
  UndoEntry batch_entry_;
  std::vector<UndoRun> undo_;
  size_t undo_count_ = 0;
  // What changes() gave since the entries last changed; null: to be made.
  mutable std::shared_ptr<const ChangesByTable> changes_;
  std::vector<std::pair<uint64_t, uint64_t>> written_rows_;
  std::vector<UnloggedRun> unlogged_;
  bool ended_ = false;
  bool released_ = false;
};

template <typename Undo>
bool Transaction::undo_last_after(size_t mark, Undo&& undo) {
  std::lock_guard lock(mutex_);
  if (undo_count_ <= mark || undo_.empty()) return false;
  UndoRun& run = undo_.back();
  undo(run_entry(run, run.count - 1));
  if (run.entry.kind != UndoKind::Insert) changes_.reset();
  --undo_count_;
  if (--run.count == 0) undo_.pop_back();
  return true;
}

template <typename F>
void Transaction::forget_written_rows_after(size_t mark, F&& f) {
  std::lock_guard lock(mutex_);
  if (mark >= written_rows_.size()) return;
  for (size_t i = mark; i < written_rows_.size(); ++i) f(written_rows_[i]);
  written_rows_.resize(mark);
}

template <typename Undo>
bool Transaction::undo_next(UndoCursor& cursor, Undo&& undo) {
  std::lock_guard lock(mutex_);
  if (!cursor.started) cursor = {true, undo_.size(), 0};
  if (cursor.left == 0) {
    if (cursor.run == 0) return false;
    --cursor.run;
    cursor.left = undo_[cursor.run].count;
  }
  undo(run_entry(undo_[cursor.run], cursor.left - 1));
  --cursor.left;
  return true;
}

}  // namespace ruvo::transaction
