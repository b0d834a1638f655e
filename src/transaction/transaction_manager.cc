/*
 * Admits transactions, records what each one holds, and gives it all back when it ends. begin()
 * counts a transaction as active and takes a writer slot; the lock calls never wait for a holder
 * but answer with a conflict that names it. A commit goes through mark_committed() and then
 * finish(), while release() ends a transaction without recording a version. Row ownership is
 * spread over runs of new rows, single row locks and per-transaction bit sets, all under
 * row_locks_mutex_, so a full answer has to consult all three. The transaction's own list of
 * written rows drives the release of the last two.
 */
#include "transaction/transaction_manager.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "transaction/transaction_error.h"

namespace ruvo::transaction {

Result<TransactionPtr, TransactionError> TransactionManager::begin() {
  // Counted as active under drain_lock: a checkpoint that found no active
  // transaction holds drain_lock until it has ended, so none begins in its
  // middle.
  {
    std::lock_guard drain(drain_lock_);
    active_count_.fetch_add(1);
  }
  // The counter holds the version the next commit will take, so this transaction's read version is
  // above that of each commit already marked. See mark_committed() for the numbers.
  const uint64_t read_version = committed_version_.load();
  bool admitted = true;
  {
    std::lock_guard gate(gate_mutex_);
    // Each transaction takes a slot here, whether or not it goes on to write. With concurrent
    // writes off, the slot count only goes from 0 to 1.
    if (concurrent_writes_.load()) {
      ++writers_;
    } else if (writers_ != 0) {
      admitted = false;
    } else {
      writers_ = 1;
    }
  }
  if (!admitted) {
    // The count was raised before admission was known; left raised, it would keep
    // wait_for_writers() from ever seeing zero.
    active_count_.fetch_sub(1);
    notify_ended();
    return make_unexpected(TransactionError::concurrent_write_not_allowed());
  }
  const uint64_t id = next_txn_id_.fetch_add(1);
  try {
    auto txn = std::make_shared<Transaction>(id, read_version);
    std::lock_guard lock(active_mutex_);
    active_.emplace(id, txn);
    return txn;
  } catch (const std::bad_alloc&) {
    // Short of memory the transaction never began: its slot and its count
    // as active are given back, or no checkpoint could run again.
    release_writer_slot();
    // Lowered by hand because the id never got into active_, and remove_active() lowers the count
    // only for an id it finds there.
    active_count_.fetch_sub(1);
    notify_ended();
    throw;
  }
}

uint32_t TransactionManager::writer_count() const {
  std::lock_guard gate(gate_mutex_);
  return writers_;
}

// Taking the same table twice is harmless: emplace leaves an existing entry alone. With table 4
// held by transaction 7, a second call by 7 succeeds and a call by 9 is refused with 7 as the
// holder.
Result<void, TransactionError> TransactionManager::lock_table(uint64_t txn_id, uint64_t table_id) {
  std::lock_guard lock(table_locks_mutex_);
  const auto [it, inserted] = table_locks_.emplace(table_id, txn_id);
  if (!inserted && it->second != txn_id) {
    return make_unexpected(TransactionError::table_locked(table_id, it->second));
  }
  return {};
}

// The caller holds row_locks_mutex_, and the pointer is good only until the runs change. Runs are
// half-open, sorted by first row and expected not to overlap. With runs [10,20) and [30,35), row
// 15 lands in the first; row 25 finds that same run but lies past its end, so the result is null;
// row 5 precedes them all.
const TransactionManager::RowRun* TransactionManager::run_of(uint64_t table_id,
                                                             uint64_t row) const {
  const auto it = row_runs_.find(table_id);
  if (it == row_runs_.end()) return nullptr;
  const std::vector<RowRun>& runs = it->second;
  // The last run starting at or before the row.
  auto after = std::upper_bound(runs.begin(), runs.end(), row,
                                [](uint64_t r, const RowRun& run) { return r < run.first; });
  if (after == runs.begin()) return nullptr;
  const RowRun& run = *std::prev(after);
  return row < run.end ? &run : nullptr;
}

// Takes the rows without looking for another holder, so the caller must pass rows that nobody
// holds. They are not added to the written rows either: release_locks() finds them by holder, and
// release_locks_after() leaves them in place.
void TransactionManager::lock_new_rows(Transaction& txn, uint64_t table_id, uint64_t first,
                                       uint64_t count) {
  if (count == 0) return;
  std::lock_guard lock(row_locks_mutex_);
  std::vector<RowRun>& runs = row_runs_[table_id];
  auto at = std::upper_bound(runs.begin(), runs.end(), first,
                             [](uint64_t r, const RowRun& run) { return r < run.first; });
  if (at != runs.begin()) {
    RowRun& before = *std::prev(at);
    // Appends that follow on grow one run instead of adding many: rows 100 to 149 and then 150 to
    // 199 from one transaction become [100,200).
    if (before.holder == txn.id() && before.end == first) {
      before.end = first + count;
      return;
    }
  }
  // Inserting at the upper bound keeps the runs sorted, which run_of() needs for its binary
  // search.
  runs.insert(at, RowRun{first, first + count, txn.id()});
}

// Looks at runs of new rows only; a lock on an existing row is not reported here, unlike in
// row_holder().
std::optional<uint64_t> TransactionManager::new_row_holder(uint64_t table_id, uint64_t row) const {
  std::lock_guard lock(row_locks_mutex_);
  if (const RowRun* run = run_of(table_id, row)) return run->holder;
  return std::nullopt;
}

std::optional<uint64_t> TransactionManager::row_holder(uint64_t table_id, uint64_t row) const {
  std::lock_guard lock(row_locks_mutex_);
  if (const RowRun* run = run_of(table_id, row)) return run->holder;
  return lock_holder(table_id, row);
}

// The caller holds row_locks_mutex_ and has already tried run_of(), since runs are not searched
// here. The cost grows with the number of row sets.
std::optional<uint64_t> TransactionManager::lock_holder(uint64_t table_id, uint64_t row) const {
  if (auto holder = row_locks_.find(table_id, row)) return holder;
  for (const RowSet& set : row_sets_) {
    if (set.table_id == table_id && set.has(row)) return set.holder;
  }
  return std::nullopt;
}

std::vector<TransactionManager::NewRows> TransactionManager::new_row_runs() const {
  std::vector<NewRows> out;
  std::lock_guard lock(row_locks_mutex_);
  for (const auto& [table_id, runs] : row_runs_) {
    for (const RowRun& run : runs) out.push_back({table_id, run.first, run.end, run.holder});
  }
  std::sort(out.begin(), out.end(), [](const NewRows& a, const NewRows& b) {
    return std::pair{a.table_id, a.first} < std::pair{b.table_id, b.first};
  });
  return out;
}

// Names one writer of the table, not all of them: the first found among table lock, new rows, row
// locks, row sets and key locks. The two mutexes are taken one after the other, so the answer is
// not a single snapshot of both.
std::optional<uint64_t> TransactionManager::table_writer(uint64_t table_id) const {
  {
    std::lock_guard lock(table_locks_mutex_);
    if (const auto it = table_locks_.find(table_id); it != table_locks_.end()) return it->second;
  }
  std::lock_guard lock(row_locks_mutex_);
  if (const auto it = row_runs_.find(table_id); it != row_runs_.end() && !it->second.empty()) {
    return it->second.front().holder;
  }
  std::optional<uint64_t> row_writer;
  row_locks_.for_each([&](uint64_t table, uint64_t, uint64_t holder) {
    // The walk goes on after a match, so the test on row_writer keeps the first holder found.
    if (table == table_id && !row_writer) row_writer = holder;
  });
  if (row_writer) return row_writer;
  for (const RowSet& set : row_sets_) {
    if (set.table_id == table_id) return set.holder;
  }
  for (const auto& [key, held] : key_locks_) {
    if (key.first == table_id) return held.first;
  }
  return std::nullopt;
}

Result<void, TransactionError> TransactionManager::lock_row(Transaction& txn, uint64_t table_id,
                                                            uint64_t row) {
  {
    std::lock_guard lock(row_locks_mutex_);
    if (const RowRun* run = run_of(table_id, row)) {
      // A row inside the transaction's own run needs no lock of its own and is not listed; it goes
      // when the run goes.
      if (run->holder == txn.id()) return {};
      return make_unexpected(TransactionError::write_conflict(table_id, row, run->holder));
    }
    if (const auto holder = lock_holder(table_id, row)) {
      if (*holder == txn.id()) return {};
      return make_unexpected(TransactionError::write_conflict(table_id, row, *holder));
    }
    // Listed before it is locked: a lock the transaction holds is always
    // among its written rows, which is how it is given back.
    size_t& held = row_lock_counts_[txn.id()];
    txn.add_written_row(table_id, row);
    row_locks_.insert(table_id, row, txn.id());
    // The count must equal the number of row_locks_ entries this transaction holds, as
    // release_rows_after() compares it with the table's size.
    ++held;
  }
  return {};
}

// A conflict does not undo the batch. If rows 1, 2 and 3 are asked for and 3 belongs to another
// transaction, 1 and 2 stay locked and listed until the caller releases to an earlier lock_mark()
// or the transaction ends.
Result<void, TransactionError> TransactionManager::lock_rows(Transaction& txn, uint64_t table_id,
                                                             std::span<const uint64_t> rows) {
  // The room to list every row comes first, so that each lock below is
  // listed for its release as it is taken, and nothing after can fail.
  txn.reserve_written_rows(rows.size());
  std::lock_guard lock(row_locks_mutex_);
  // The bulk path runs under the mutex taken above and does not lock it again.
  if (rows.size() >= kBulkRows) return lock_row_set(txn, table_id, rows);
  // Room made once for a batch as large as the table, not per small one.
  row_locks_.reserve(rows.size());
  size_t& held = row_lock_counts_[txn.id()];
  for (uint64_t row : rows) {
    if (const RowRun* run = run_of(table_id, row)) {
      if (run->holder == txn.id()) continue;
      return make_unexpected(TransactionError::write_conflict(table_id, row, run->holder));
    }
    if (const auto holder = lock_holder(table_id, row)) {
      if (*holder == txn.id()) continue;
      return make_unexpected(TransactionError::write_conflict(table_id, row, *holder));
    }
    txn.add_written_row(table_id, row);
    row_locks_.insert(table_id, row, txn.id());
    ++held;
  }
  return {};
}

// Takes a large batch as bits in one set per table and transaction instead of one entry per row.
// The caller holds row_locks_mutex_, has reserved room in the written rows, and passes at least
// one row, since the maximum is dereferenced.
Result<void, TransactionError> TransactionManager::lock_row_set(Transaction& txn, uint64_t table_id,
                                                                std::span<const uint64_t> rows) {
  const uint64_t end = *std::ranges::max_element(rows) + 1;
  // Everything that can run out of memory comes first: the set's words,
  // and the list of the rows it takes, handed to the written rows (for
  // which room was made) once the walk ends, however it ends.
  auto own = std::ranges::find_if(
      row_sets_, [&](const RowSet& s) { return s.table_id == table_id && s.holder == txn.id(); });
  if (own == row_sets_.end()) {
    row_sets_.push_back(RowSet{table_id, txn.id(), {}});
    own = std::prev(row_sets_.end());
  }
  // One bit per row, 64 to a word, rounded up. A highest row of 129 gives end 130 and (130 + 63) /
  // 64 = 3 words; row 129 is bit 1 of word 2. The set only grows, so bits from earlier batches are
  // kept.
  if (own->words.size() < (end + 63) / 64) own->words.resize((end + 63) / 64, 0);
  std::vector<uint64_t> taken;
  taken.reserve(rows.size());
  // Gathered after the push_back above, which may move the sets; nothing below adds one, so these
  // pointers hold for the whole walk.
  std::vector<const RowSet*> others;
  for (const RowSet& set : row_sets_) {
    if (set.table_id == table_id && set.holder != txn.id()) others.push_back(&set);
  }
  const auto runs = row_runs_.find(table_id);
  const bool any_runs = runs != row_runs_.end() && !runs->second.empty();
  // Leaves out the transaction's own set, which the loop tests first. The checks for no runs and
  // no row locks spare a lookup per row in the common bulk case.
  const auto holder_of = [&](uint64_t row) -> std::optional<uint64_t> {
    if (any_runs) {
      if (const RowRun* run = run_of(table_id, row)) return run->holder;
    }
    if (row_locks_.size() != 0) {
      if (auto holder = row_locks_.find(table_id, row)) return holder;
    }
    for (const RowSet* set : others) {
      if (set->has(row)) return set->holder;
    }
    return std::nullopt;
  };
  std::optional<TransactionError> refused;
  for (uint64_t row : rows) {
    // Skips rows taken by an earlier batch and duplicates within this one, so no row is listed
    // twice for the same bit.
    if (own->has(row)) continue;
    if (const auto holder = holder_of(row)) {
      if (*holder == txn.id()) continue;
      refused = TransactionError::write_conflict(table_id, row, *holder);
      break;
    }
    own->words[row / 64] |= uint64_t{1} << (row % 64);
    taken.push_back(row);
  }
  // Needed after a refusal too: the rows before the conflict already have their bits set, and a
  // partial release clears only bits whose rows are listed.
  txn.add_written_rows(table_id, taken);
  if (refused) return make_unexpected(std::move(*refused));
  return {};
}

Result<void, TransactionError> TransactionManager::lock_key(uint64_t txn_id, uint64_t table_id,
                                                            const std::string& key, uint64_t row) {
  std::pair<uint64_t, std::string> entry{table_id, key};
  std::lock_guard lock(row_locks_mutex_);
  // Everything that can run out of memory comes before the lock is taken,
  // so that a lock taken is always listed for its release; the lock is
  // looked up and taken in one probe.
  std::vector<std::pair<uint64_t, std::string>>& held = held_keys_[txn_id];
  // Grows by doubling from 8, so the push_back below never has to allocate and the lock cannot end
  // up taken but unlisted.
  if (held.size() == held.capacity()) held.reserve(std::max<size_t>(8, held.size() * 2));
  size_t& count = key_lock_counts_[table_id];
  const auto [it, taken] = key_locks_.try_emplace(entry, txn_id, row);
  if (!taken) {
    if (it->second.first != txn_id) {
      // The row reported is the one the holder stored with the key, not the row this caller is
      // trying to write.
      return make_unexpected(
          TransactionError::write_conflict(table_id, it->second.second, it->second.first));
    }
    // Already this transaction's key. It is not listed again, because release_locks() relies on
    // each key being listed once, and the row first stored stays.
    return {};
  }
  held.push_back(std::move(entry));
  ++count;
  return {};
}

bool TransactionManager::has_key_locks(uint64_t table_id) const {
  std::lock_guard lock(row_locks_mutex_);
  const auto it = key_lock_counts_.find(table_id);
  // An entry can exist with a count of zero, since lock_key() makes it before it knows whether the
  // key is free.
  return it != key_lock_counts_.end() && it->second != 0;
}

// Makes the same test as lock_key() but takes nothing, so another transaction may lock the key as
// soon as this returns.
Result<void, TransactionError> TransactionManager::check_key(uint64_t txn_id, uint64_t table_id,
                                                             const std::string& key) const {
  std::lock_guard lock(row_locks_mutex_);
  const auto it = key_locks_.find(std::pair{table_id, key});
  if (it != key_locks_.end() && it->second.first != txn_id) {
    return make_unexpected(
        TransactionError::write_conflict(table_id, it->second.second, it->second.first));
  }
  return {};
}

std::optional<uint64_t> TransactionManager::key_holder(uint64_t table_id,
                                                       const std::string& key) const {
  std::lock_guard lock(row_locks_mutex_);
  const auto it = key_locks_.find(std::pair{table_id, key});
  if (it == key_locks_.end()) return std::nullopt;
  return it->second.first;
}

void TransactionManager::remove_active(uint64_t txn_id) {
  std::lock_guard lock(active_mutex_);
  // Lowering the count only when the erase found something makes repeated calls harmless, as when
  // finish() follows settle_durable().
  if (active_.erase(txn_id) != 0) active_count_.fetch_sub(1);
}

uint64_t TransactionManager::mark_committed(Transaction& txn) {
  {
    // The entry finish() records is made now, while running short of
    // memory still rolls the commit back: once the commit is durable,
    // recording it allocates nothing.
    std::lock_guard lock(committed_mutex_);
    staged_.emplace(txn.id(), 0);
    // Room is made for every staged commit, not just this one, because several may sit between
    // mark_committed() and finish(). With 100 recorded and 3 staged, 103 places are wanted; at
    // least doubling the capacity avoids a copy on each commit.
    const size_t wanted = committed_order_.size() + staged_.size();
    committed_.reserve(committed_.size() + staged_.size());
    if (committed_order_.capacity() < wanted) {
      committed_order_.reserve(std::max(wanted, committed_order_.capacity() * 2));
    }
  }
  // fetch_add returns the old value: at 5, this commit gets version 5 and leaves 6 for the next
  // begin() to read. A commit version below a transaction's read version was therefore marked
  // before that transaction read the counter.
  const uint64_t version = committed_version_.fetch_add(1);
  txn.set_state(TransactionState::Committed);
  txn.set_commit_version(version);
  return version;
}

// Stops counting the transaction as active but keeps its locks, writer slot and staged entry,
// which finish() deals with later.
void TransactionManager::settle_durable(Transaction& txn) {
  (void)txn.take_end();
  remove_active(txn.id());
  notify_ended();
}

void TransactionManager::release_locks(Transaction& txn) {
  {
    std::lock_guard lock(table_locks_mutex_);
    std::erase_if(table_locks_, [&](const auto& e) { return e.second == txn.id(); });
  }
  std::lock_guard lock(row_locks_mutex_);
  // A mark of 0 gives back every listed row.
  release_rows_after(txn, 0);
  if (auto held = held_keys_.extract(txn.id())) {
    // Each key listed is one the transaction locked: when they are as many
    // as the locks, every key lock is its own.
    if (held.mapped().size() == key_locks_.size()) {
      key_locks_.clear();
      key_lock_counts_.clear();
      held.mapped().clear();
    }
    for (const auto& key : held.mapped()) {
      key_locks_.erase(key);
      if (auto count = key_lock_counts_.find(key.first); count != key_lock_counts_.end()) {
        if (--count->second == 0) key_lock_counts_.erase(count);
      }
    }
  }
  // Runs of new rows are not in the written rows, so each table's runs are searched by holder.
  // Tables left without runs are dropped.
  for (auto it = row_runs_.begin(); it != row_runs_.end();) {
    std::erase_if(it->second, [&](const RowRun& run) { return run.holder == txn.id(); });
    it = it->second.empty() ? row_runs_.erase(it) : std::next(it);
  }
}

// Records how long the transaction's lists of rows and keys are now, so that release_locks_after()
// can cut them back to this point. Table locks and runs of new rows are not covered by the mark.
TransactionManager::LockMark TransactionManager::lock_mark(const Transaction& txn) const {
  LockMark mark;
  mark.rows = txn.written_rows_size();
  std::lock_guard lock(row_locks_mutex_);
  if (const auto it = held_keys_.find(txn.id()); it != held_keys_.end()) {
    mark.keys = it->second.size();
  }
  return mark;
}

// Gives back the row locks and bits listed from the mark on and shortens the list to match. The
// caller holds row_locks_mutex_.
void TransactionManager::release_rows_after(Transaction& txn, size_t mark) {
  const auto own_set = [&](const RowSet& set) { return set.holder == txn.id(); };
  // Given back whole, the transaction's row sets go at once; given back in
  // part, the bits of the rows listed after the mark are cleared.
  bool sets = std::ranges::any_of(row_sets_, own_set);
  if (sets && mark == 0) {
    std::erase_if(row_sets_, own_set);
    sets = false;
  }
  const auto clear_bit = [&](uint64_t table_id, uint64_t row) {
    for (RowSet& set : row_sets_) {
      if (set.table_id == table_id && set.holder == txn.id() && set.has(row)) {
        set.words[row / 64] &= ~(uint64_t{1} << (row % 64));
        return true;
      }
    }
    return false;
  };
  const auto counted = row_lock_counts_.find(txn.id());
  // Without a count the transaction has no entries in row_locks_, so at most bits need clearing,
  // but the list must still be cut back.
  if (counted == row_lock_counts_.end()) {
    txn.forget_written_rows_after(mark, [&](const std::pair<uint64_t, uint64_t>& pair) {
      if (sets) clear_bit(pair.first, pair.second);
    });
    return;
  }
  // Every row lock is the transaction's (a bulk write alone): the table of
  // locks is emptied at once rather than looked up row by row.
  if (mark == 0 && counted->second == row_locks_.size()) {
    txn.forget_written_rows_after(0, [](const std::pair<uint64_t, uint64_t>&) {});
    row_locks_.clear();
    row_lock_counts_.erase(counted);
    return;
  }
  txn.forget_written_rows_after(mark, [&](const std::pair<uint64_t, uint64_t>& pair) {
    if (sets && clear_bit(pair.first, pair.second)) return;
    // Lowered only when a lock was really removed. Rows whose set was dropped whole above also
    // come through here and have no entry to erase.
    if (row_locks_.erase(pair.first, pair.second, txn.id())) --counted->second;
  });
  if (counted->second == 0) row_lock_counts_.erase(counted);
}

void TransactionManager::release_locks_after(Transaction& txn, LockMark mark) {
  std::lock_guard lock(row_locks_mutex_);
  release_rows_after(txn, mark.rows);
  const auto held = held_keys_.find(txn.id());
  // Nothing was locked by key since the mark. Otherwise, with a mark of 2 and 5 keys held, entries
  // 2, 3 and 4 are unlocked and the list is cut to 2.
  if (held == held_keys_.end() || held->second.size() <= mark.keys) return;
  for (size_t i = mark.keys; i < held->second.size(); ++i) {
    const auto& key = held->second[i];
    key_locks_.erase(key);
    if (auto count = key_lock_counts_.find(key.first); count != key_lock_counts_.end()) {
      if (--count->second == 0) key_lock_counts_.erase(count);
    }
  }
  held->second.resize(mark.keys);
}

void TransactionManager::release_writer_slot() {
  std::lock_guard gate(gate_mutex_);
  // The test keeps an unsigned count at zero from wrapping round to its largest value.
  if (writers_ > 0) --writers_;
}

// Call it after active_count_ has been lowered, or a woken waiter finds the old count and goes
// back to sleep. It takes drain_lock_ itself.
void TransactionManager::notify_ended() {
  // Under drain_lock, so that a waiter between its test and its wait cannot
  // miss the signal.
  std::lock_guard drain(drain_lock_);
  drain_signal_.notify_all();
}

// The version is recorded before the locks go, so whoever locks one of these rows next can already
// find this commit in committed_.
void TransactionManager::finish(Transaction& txn) {
  (void)txn.take_end();
  remove_active(txn.id());
  {
    std::lock_guard lock(committed_mutex_);
    const uint64_t version = txn.commit_version().value_or(0);
    // Moves the node made by mark_committed() across, which allocates nothing. The other branch
    // serves a transaction that was never staged and may allocate.
    if (auto staged = staged_.extract(txn.id())) {
      staged.mapped() = version;
      committed_.insert(std::move(staged));
    } else {
      committed_[txn.id()] = version;
    }
    committed_order_.emplace_back(txn.id(), version);
  }
  if (txn.take_release()) {
    release_locks(txn);
    release_writer_slot();
  }
  notify_ended();
}

// Ends a transaction without recording a commit, and drops any staged entry so that later commits
// stop reserving room for it. The result tells whether this call was the one that gave the locks
// back.
bool TransactionManager::release(Transaction& txn) {
  (void)txn.take_end();
  remove_active(txn.id());
  {
    std::lock_guard lock(committed_mutex_);
    staged_.erase(txn.id());
  }
  const bool released = txn.take_release();
  if (released) {
    release_locks(txn);
    release_writer_slot();
  }
  notify_ended();
  return released;
}

// Pass the previous return value as the next starting point. With 10 commits recorded, starting
// from 7 appends the last 3 and returns 10; starting from 10 appends nothing.
size_t TransactionManager::committed_since(size_t from,
                                           std::vector<std::pair<uint64_t, uint64_t>>& out) const {
  std::lock_guard lock(committed_mutex_);
  if (from < committed_order_.size()) {
    out.insert(out.end(), committed_order_.begin() + static_cast<std::ptrdiff_t>(from),
               committed_order_.end());
  }
  return committed_order_.size();
}

std::unordered_map<uint64_t, uint64_t> TransactionManager::committed_snapshot() const {
  std::lock_guard lock(committed_mutex_);
  return committed_;
}

std::map<uint64_t, Transaction> TransactionManager::active_transactions() const {
  std::map<uint64_t, Transaction> copy;
  std::lock_guard lock(active_mutex_);
  for (const auto& [id, txn] : active_) copy.emplace(id, *txn);
  return copy;
}

std::vector<TransactionManager::HeldChanges> TransactionManager::held_changes(
    std::optional<uint64_t> skipped) const {
  std::vector<HeldChanges> out;
  std::lock_guard lock(active_mutex_);
  for (const auto& [id, txn] : active_) {
    // An empty optional equals no id, so without an argument value no transaction is skipped.
    if (id == skipped) continue;
    std::shared_ptr<const ChangesByTable> changes = txn->changes();
    if (!changes->empty()) out.push_back({id, std::move(changes)});
  }
  return out;
}

TransactionPtr TransactionManager::find_active(uint64_t txn_id) const {
  std::lock_guard lock(active_mutex_);
  const auto it = active_.find(txn_id);
  // The shared pointer keeps the transaction alive for the caller even if it ends and leaves
  // active_ meanwhile.
  return it == active_.end() ? nullptr : it->second;
}

bool TransactionManager::wait_for_writers(std::chrono::milliseconds timeout) {
  std::unique_lock drain(drain_lock_);
  // Returns true at once when nothing is active, and false if the count is still above zero at the
  // timeout. The wait gives up drain_lock_ while asleep, which lets begin() and notify_ended()
  // proceed; once this returns, a new transaction may begin.
  return drain_signal_.wait_for(drain, timeout, [&] { return active_count_.load() == 0; });
}

}  // namespace ruvo::transaction
