#include "transaction/transaction.h"

#include <algorithm>
#include <iterator>

namespace ruvo::transaction {

Transaction::Transaction(const Transaction& other)
    : id_(other.id_), read_version_(other.read_version_) {
  std::lock_guard lock(other.mutex_);
  commit_version_ = other.commit_version_;
  state_ = other.state_;
  undo_ = other.undo_;
  written_rows_ = other.written_rows_;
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

void Transaction::log_undo_update(uint64_t table_id, uint64_t row, uint32_t column,
                                  std::vector<uint8_t> old_bytes) {
  std::lock_guard lock(mutex_);
  undo_.push_back({std::move(old_bytes), table_id, row, column, UndoKind::Update});
}

void Transaction::log_undo_insert(uint64_t table_id, uint64_t row) {
  std::lock_guard lock(mutex_);
  undo_.push_back({{}, table_id, row, 0, UndoKind::Insert});
}

void Transaction::log_undo_inserts(uint64_t table_id, uint64_t first, uint64_t count) {
  std::lock_guard lock(mutex_);
  if (undo_.capacity() - undo_.size() < count) {
    undo_.reserve(std::max(undo_.size() + count, 2 * undo_.capacity()));
  }
  for (uint64_t row = first; row < first + count; ++row) {
    undo_.push_back({{}, table_id, row, 0, UndoKind::Insert});
  }
}

void Transaction::log_undo_delete(uint64_t table_id, uint64_t row, std::vector<uint8_t> old_bytes) {
  std::lock_guard lock(mutex_);
  undo_.push_back({std::move(old_bytes), table_id, row, 0, UndoKind::Delete});
}

std::vector<UndoEntry> Transaction::undo() const {
  std::lock_guard lock(mutex_);
  return undo_;
}

size_t Transaction::undo_size() const {
  std::lock_guard lock(mutex_);
  return undo_.size();
}

std::vector<UndoEntry> Transaction::take_undo_after(size_t mark) {
  std::lock_guard lock(mutex_);
  if (mark >= undo_.size()) return {};
  std::vector<UndoEntry> out(std::make_move_iterator(undo_.begin() + static_cast<ptrdiff_t>(mark)),
                             std::make_move_iterator(undo_.end()));
  undo_.resize(mark);
  return out;
}

std::vector<std::pair<uint64_t, uint64_t>> Transaction::written_rows() const {
  std::lock_guard lock(mutex_);
  return written_rows_;
}

void Transaction::add_written_row(uint64_t table_id, uint64_t row) {
  std::lock_guard lock(mutex_);
  written_rows_.emplace_back(table_id, row);
}

bool Transaction::take_end() {
  std::lock_guard lock(mutex_);
  return !std::exchange(ended_, true);
}

bool Transaction::take_release() {
  std::lock_guard lock(mutex_);
  return !std::exchange(released_, true);
}

}  // namespace ruvo::transaction
