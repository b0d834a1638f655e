/*
 * Records what a write transaction changed, so that its changes can be walked back, read as
 * before-images or cut at a mark. Entries are stored as runs: neighbouring inserts merge into one,
 * a bulk delete is one run over a shared batch of images, and any other change is a run of its
 * own. undo_count_ counts the entries the runs stand for, so marks are entry counts and may fall
 * inside a run. Methods take the mutex themselves, except the private helpers, which rely on the
 * caller's hold. The cached changes_ is dropped whenever update or delete entries come or go.
 */
#include "transaction/transaction.h"

#include <algorithm>
#include <iterator>

namespace ruvo::transaction {

// The copy has a mutex of its own and locks just the source, as no other thread can know the new
// object yet. The id and read version are const, so they can be read before the lock. Copied runs
// share their batches of deleted rows, which are immutable.
Transaction::Transaction(const Transaction& other)
    : id_(other.id_), read_version_(other.read_version_) {
  std::lock_guard lock(other.mutex_);
  commit_version_ = other.commit_version_;
  state_ = other.state_;
  undo_ = other.undo_;
  undo_count_ = other.undo_count_;
  changes_ = other.changes_;
  written_rows_ = other.written_rows_;
  unlogged_ = other.unlogged_;
  ended_ = other.ended_;
  released_ = other.released_;
}

std::optional<uint64_t> Transaction::commit_version() const {
  std::lock_guard lock(mutex_);
  return commit_version_;
}

TransactionState Transaction::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void Transaction::set_state(TransactionState state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

void Transaction::set_commit_version(uint64_t version) {
  std::lock_guard lock(mutex_);
  commit_version_ = version;
}

// The caller holds mutex_, which is not recursive. Inserts leave changes_ in place because
// changes() does not report them.
void Transaction::push_undo(UndoEntry entry, uint64_t count) {
  undo_count_ += count;
  if (entry.kind != UndoKind::Insert) changes_.reset();
  // An insert run right after the rows of the run before it extends that run.
  if (entry.kind == UndoKind::Insert && !undo_.empty()) {
    // Only the last run may grow, which keeps the entries in the order of the changes. A run at
    // row 10 of 3 rows followed by an insert at row 13 of 2 rows becomes one run at row 10 of 5.
    UndoRun& last = undo_.back();
    if (last.entry.kind == UndoKind::Insert && last.entry.table_id == entry.table_id &&
        last.entry.row + last.count == entry.row) {
      last.count += count;
      return;
    }
  }
  undo_.push_back({std::move(entry), count});
}

// Writes out the entries of a run from entry `from` on, with images copied. The caller holds the
// lock if the run is one of undo_.
void Transaction::expand(const UndoRun& run, uint64_t from, std::vector<UndoEntry>& out) {
  if (run.deleted) {
    for (uint64_t i = from; i < run.count; ++i) {
      const std::span<const uint8_t> image = run.deleted->image(run.first + i);
      out.push_back({std::vector<uint8_t>(image.begin(), image.end()), run.entry.table_id,
                     run.deleted->rows[run.first + i], 0, UndoKind::Delete});
    }
    return;
  }
  if (run.entry.kind != UndoKind::Insert) {
    out.push_back(run.entry);
    return;
  }
  for (uint64_t i = from; i < run.count; ++i) {
    out.push_back({{}, run.entry.table_id, run.entry.row + i, 0, UndoKind::Insert});
  }
}

// Returns a single entry as it is stored, and otherwise fills the shared batch_entry_, so the
// reference is good only until the next call. The caller holds the lock.
const UndoEntry& Transaction::run_entry(const UndoRun& run, uint64_t i) {
  if (run.entry.kind != UndoKind::Insert && !run.deleted) return run.entry;
  UndoEntry& entry = batch_entry_;
  entry.table_id = run.entry.table_id;
  entry.column = 0;
  entry.kind = run.entry.kind;
  if (run.deleted) {
    const std::span<const uint8_t> image = run.deleted->image(run.first + i);
    entry.row = run.deleted->rows[run.first + i];
    // assign reuses the buffer's capacity, which log_undo_deleted_rows has made large enough, so a
    // rollback needs no memory here.
    entry.old_bytes.assign(image.begin(), image.end());
  } else {
    entry.row = run.entry.row + i;
    entry.old_bytes.clear();
  }
  return entry;
}

void Transaction::log_undo_update(uint64_t table_id, uint64_t row, uint32_t column,
                                  std::vector<uint8_t> old_bytes) {
  std::lock_guard lock(mutex_);
  push_undo({std::move(old_bytes), table_id, row, column, UndoKind::Update}, 1);
}

void Transaction::log_undo_insert(uint64_t table_id, uint64_t row) {
  std::lock_guard lock(mutex_);
  push_undo({{}, table_id, row, 0, UndoKind::Insert}, 1);
}

void Transaction::log_undo_inserts(uint64_t table_id, uint64_t first, uint64_t count) {
  // An empty run must not be stored: the walks hand out entry count - 1, which would wrap around
  // for a count of 0.
  if (count == 0) return;
  std::lock_guard lock(mutex_);
  push_undo({{}, table_id, first, 0, UndoKind::Insert}, count);
}

void Transaction::add_unlogged(UnloggedRun run) {
  std::lock_guard lock(mutex_);
  unlogged_.push_back(run);
}

std::vector<Transaction::UnloggedRun> Transaction::unlogged() const {
  std::lock_guard lock(mutex_);
  return unlogged_;
}

void Transaction::log_undo_delete(uint64_t table_id, uint64_t row, std::vector<uint8_t> old_bytes) {
  std::lock_guard lock(mutex_);
  push_undo({std::move(old_bytes), table_id, row, 0, UndoKind::Delete}, 1);
}

void Transaction::log_undo_deletes(uint64_t table_id,
                                   std::vector<std::pair<uint64_t, std::vector<uint8_t>>> rows) {
  std::lock_guard lock(mutex_);
  if (undo_.size() + rows.size() > undo_.capacity()) {
    // Growing at least to double keeps many small calls from moving the whole vector each time.
    undo_.reserve(std::max(undo_.size() + rows.size(), 2 * undo_.capacity()));
  }
  for (auto& [row, bytes] : rows) {
    push_undo({std::move(bytes), table_id, row, 0, UndoKind::Delete}, 1);
  }
}

void Transaction::log_undo_deleted_rows(uint64_t table_id, DeletedRows rows) {
  // The run below takes its row from the front of the batch, which an empty batch does not have.
  if (rows.size() == 0) return;
  size_t largest = 0;
  for (size_t i = 0; i < rows.size(); ++i) largest = std::max(largest, rows.image(i).size());
  auto batch = std::make_shared<const DeletedRows>(std::move(rows));
  std::lock_guard lock(mutex_);
  // Room for any image of the batch, so that handing its entries to a
  // rollback allocates nothing.
  if (batch_entry_.old_bytes.capacity() < largest) batch_entry_.old_bytes.reserve(largest);
  const uint64_t count = batch->size();
  // Braced initialisers are evaluated from left to right, so the first row is read before the
  // batch pointer is moved into the run.
  undo_.push_back({UndoEntry{{}, table_id, batch->rows.front(), 0, UndoKind::Delete}, count,
                   std::move(batch), 0});
  undo_count_ += count;
  changes_.reset();
}

std::vector<UndoEntry> Transaction::undo() const {
  std::lock_guard lock(mutex_);
  std::vector<UndoEntry> out;
  // undo_count_ is exactly the number of entries the runs expand to, so one allocation is enough.
  out.reserve(undo_count_);
  for (const UndoRun& run : undo_) expand(run, 0, out);
  return out;
}

std::shared_ptr<const ChangesByTable> Transaction::changes() const {
  std::lock_guard lock(mutex_);
  if (!changes_) {
    // The map is stored only when complete, so an exception on the way leaves the cache empty.
    // Callers holding an earlier map keep it unchanged, since a reset drops just this object's
    // pointer.
    auto made = std::make_shared<ChangesByTable>();
    for (const UndoRun& run : undo_) {
      if (run.entry.kind != UndoKind::Insert) expand(run, 0, (*made)[run.entry.table_id]);
    }
    changes_ = std::move(made);
  }
  return changes_;
}

size_t Transaction::undo_size() const {
  std::lock_guard lock(mutex_);
  return undo_count_;
}

std::vector<Transaction::UndoRun> Transaction::undo_runs() const {
  std::lock_guard lock(mutex_);
  return undo_;
}

// With runs of 3, 4 and 2 entries and a mark of 5, the walk goes from 9 to 7 to 3 and stops at the
// second run, of which 2 entries stay. The result is that run's last 2 entries and the third run.
std::vector<Transaction::UndoRun> Transaction::take_undo_runs_after(size_t mark) {
  std::lock_guard lock(mutex_);
  if (mark >= undo_count_) return {};
  // The first run with entries after the mark, and how many of its entries
  // come before the mark.
  size_t at = undo_.size();
  uint64_t before = undo_count_;
  while (before > mark) before -= undo_[--at].count;
  const uint64_t kept = mark - before;
  std::vector<UndoRun> out(undo_.begin() + static_cast<std::ptrdiff_t>(at), undo_.end());
  // The mark falls inside this run, so it is split: the returned part starts `kept` entries later,
  // and the stored part keeps its start and shrinks. A split batch of deletions is shared by both
  // parts, with `first` telling them apart.
  if (kept > 0) {
    if (out.front().deleted) {
      out.front().first += kept;
      out.front().entry.row = out.front().deleted->rows[out.front().first];
    } else {
      out.front().entry.row += kept;
    }
    out.front().count -= kept;
    undo_[at].count = kept;
    ++at;
  }
  undo_.resize(at);
  undo_count_ = mark;
  changes_.reset();
  return out;
}

void Transaction::reserve_undo(size_t runs) {
  std::lock_guard lock(mutex_);
  const size_t wanted = undo_.size() + runs;
  if (wanted > undo_.capacity()) undo_.reserve(std::max(wanted, undo_.capacity() * 2));
}

std::vector<uint64_t> Transaction::written_tables() const {
  std::vector<uint64_t> tables;
  {
    std::lock_guard lock(mutex_);
    for (const UndoRun& run : undo_) {
      // Skipping repeats of the last table keeps the list short; tables that alternate still leave
      // duplicates, which the sort and unique remove after the lock is released.
      if (tables.empty() || tables.back() != run.entry.table_id) {
        tables.push_back(run.entry.table_id);
      }
    }
  }
  std::sort(tables.begin(), tables.end());
  tables.erase(std::unique(tables.begin(), tables.end()), tables.end());
  return tables;
}

std::vector<std::pair<uint64_t, uint64_t>> Transaction::written_rows() const {
  std::lock_guard lock(mutex_);
  return written_rows_;
}

void Transaction::add_written_row(uint64_t table_id, uint64_t row) {
  std::lock_guard lock(mutex_);
  written_rows_.emplace_back(table_id, row);
}

void Transaction::add_written_rows(uint64_t table_id, std::span<const uint64_t> rows) {
  std::lock_guard lock(mutex_);
  for (uint64_t row : rows) written_rows_.emplace_back(table_id, row);
}

void Transaction::reserve_written_rows(size_t more) {
  std::lock_guard lock(mutex_);
  if (written_rows_.size() + more > written_rows_.capacity()) {
    written_rows_.reserve(std::max(written_rows_.size() + more, 2 * written_rows_.capacity()));
  }
}

size_t Transaction::written_rows_size() const {
  std::lock_guard lock(mutex_);
  return written_rows_.size();
}

bool Transaction::take_end() {
  std::lock_guard lock(mutex_);
  // The flag is read and set under one hold of the lock, so of two threads ending the transaction
  // at once just one gets true.
  return !std::exchange(ended_, true);
}

bool Transaction::take_release() {
  std::lock_guard lock(mutex_);
  // Kept apart from ended_, so settling the outcome and giving back the locks are each claimed on
  // their own.
  return !std::exchange(released_, true);
}

}  // namespace ruvo::transaction
