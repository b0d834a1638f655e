#pragma once

// TransactionError: the transaction stage's error.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>

#include "storage/storage_error.h"

namespace ruvo {

class TransactionError {
 public:
  enum class Kind : uint8_t {
    TableLocked,
    WriteConflict,
    ConcurrentWriteNotAllowed,
    ShuttingDown,
    NoActiveWriteTransaction,
    LockPoisoned,
    NoResources,
    CommitFailed,
    RollbackFailed,
    CheckpointBusy,
    PersistFailed,
    // The error of a stage below (storage, its file system, the full-text
    // maintenance), its text as it is.
    Passed,
  };

  static TransactionError table_locked(uint64_t table_id, uint64_t holder_txn) {
    return {Kind::TableLocked, table_id, 0, holder_txn, {}};
  }
  static TransactionError write_conflict(uint64_t table_id, uint64_t row, uint64_t other_txn) {
    return {Kind::WriteConflict, table_id, row, other_txn, {}};
  }
  // A WriteConflict that names its table by `name` rather than by its id
  // (any other error is returned as it is).
  TransactionError with_table_name(std::string name) const {
    TransactionError named = *this;
    if (kind_ == Kind::WriteConflict) named.message_ = std::move(name);
    return named;
  }
  static TransactionError concurrent_write_not_allowed() {
    return {Kind::ConcurrentWriteNotAllowed, 0, 0, 0, {}};
  }
  static TransactionError shutting_down() { return {Kind::ShuttingDown, 0, 0, 0, {}}; }
  static TransactionError no_active_write_transaction() {
    return {Kind::NoActiveWriteTransaction, 0, 0, 0, {}};
  }
  static TransactionError lock_poisoned(std::string message) {
    return {Kind::LockPoisoned, 0, 0, 0, std::move(message)};
  }
  static TransactionError no_resources(uint64_t txn_id) {
    return {Kind::NoResources, 0, 0, txn_id, {}};
  }
  // A commit whose log write failed, with the storage error's text.
  static TransactionError commit_failed(const StorageError& cause);
  // A rollback whose undo failed, with the storage error's text.
  static TransactionError rollback_failed(const StorageError& cause);
  static TransactionError checkpoint_busy() { return {Kind::CheckpointBusy, 0, 0, 0, {}}; }
  // The table half of a checkpoint failed, with the storage error's text.
  static TransactionError persist_failed(const StorageError& cause);
  static TransactionError passed(std::string message) {
    return {Kind::Passed, 0, 0, 0, std::move(message)};
  }

  Kind kind() const { return kind_; }
  uint64_t table_id() const { return table_id_; }
  uint64_t row() const { return row_; }
  uint64_t txn_id() const { return txn_id_; }
  const std::string& message() const { return message_; }
  std::string to_string() const;

 private:
  TransactionError(Kind k, uint64_t t, uint64_t r, uint64_t x, std::string m)
      : kind_(k), table_id_(t), row_(r), txn_id_(x), message_(std::move(m)) {}
  Kind kind_;
  uint64_t table_id_;
  uint64_t row_;
  uint64_t txn_id_;
  std::string message_;
};

std::ostream& operator<<(std::ostream& os, const TransactionError& e);

// "transaction: {}"
std::string format_transaction_error(const TransactionError& e);  // "transaction: {}"

}  // namespace ruvo
