#include "base/error.h"

#include <ostream>

namespace ruvo {

std::string BinderError::to_string() const {
  switch (kind_) {
    case Kind::TableNotFound:
      return "table not found: " + first_;
    case Kind::ColumnNotFound:
      return "column '" + first_ + "' not found in table '" + second_ + "'";
    case Kind::VariableNotInScope:
      return "variable not in scope: " + first_;
    case Kind::UnknownType:
      return "unknown type: " + first_;
    case Kind::Other:
      return first_;
    case Kind::Io:
      return "I/O error: " + first_;
  }
  return first_;
}

std::string CatalogError::to_string() const {
  switch (kind_) {
    case Kind::AlreadyExists:
      return "already exists: " + first_;
    case Kind::NotFound:
      return "not found: " + first_;
    case Kind::ColumnAlreadyExists:
      return "column '" + first_ + "' already exists on table '" + second_ + "'";
    case Kind::ColumnNotFound:
      return "column '" + first_ + "' not found on table '" + second_ + "'";
    case Kind::InvalidOperation:
      return "invalid operation: " + first_;
  }
  return first_;
}

ExecutionError ExecutionError::from_storage(StorageError error) {
  return ExecutionError(Kind::Other, "storage: " + error.to_string());
}

std::string ExecutionError::to_string() const {
  switch (kind_) {
    case Kind::Expression:
      return "expression: " + message_;
    case Kind::Other:
      return message_;
    case Kind::Io:
      return "I/O error: " + message_;
  }
  return message_;
}

std::string TransactionError::to_string() const {
  switch (kind_) {
    case Kind::TableLocked:
      return "table " + std::to_string(table_id_) + " already locked by txn#" +
             std::to_string(txn_id_);
    case Kind::WriteConflict:
      return "write conflict on table " + std::to_string(table_id_) + " row " +
             std::to_string(row_) + ": txn#" + std::to_string(txn_id_) + " also modified this row";
    case Kind::ConcurrentWriteNotAllowed:
      return "concurrent write not allowed";
    case Kind::ShuttingDown:
      return "transaction manager is shutting down";
    case Kind::NoActiveWriteTransaction:
      return "no active write transaction";
    case Kind::LockPoisoned:
      return "lock poisoned: " + message_;
    case Kind::NoResources:
      return "No resources found for txn#" + std::to_string(txn_id_);
    case Kind::CommitFailed:
      return "Commit failed: " + message_;
    case Kind::RollbackFailed:
      return "Storage rollback failed: " + message_;
    case Kind::CheckpointBusy:
      return "Checkpoint failed: transactions are still active";
    case Kind::PersistFailed:
      return "Persist tables before checkpoint failed: " + message_;
    case Kind::Passed:
      return message_;
  }
  return message_;
}

TransactionError TransactionError::commit_failed(const StorageError& cause) {
  return {Kind::CommitFailed, 0, 0, 0, cause.to_string()};
}
TransactionError TransactionError::rollback_failed(const StorageError& cause) {
  return {Kind::RollbackFailed, 0, 0, 0, cause.to_string()};
}
TransactionError TransactionError::persist_failed(const StorageError& cause) {
  return {Kind::PersistFailed, 0, 0, 0, cause.to_string()};
}

std::string StorageError::to_string() const {
  switch (kind_) {
    case Kind::Wal:
      return "WAL: " + first_;
    case Kind::BufferManager:
      return "buffer manager: " + first_;
    case Kind::TableNotFound:
      return "table not found: " + first_;
    case Kind::ColumnNotFound:
      return "column not found: " + first_;
    case Kind::TypeMismatch:
      return "type mismatch: expected " + first_ + ", got " + second_;
    case Kind::Page:
      return "page: " + first_;
    case Kind::ShadowFile:
      return "shadow file: " + first_;
    case Kind::Undo:
      return "undo: " + first_;
    case Kind::LocalStorage:
      return "local storage: " + first_;
    case Kind::Spiller:
      return "spiller: " + first_;
    case Kind::Index:
      return "index: " + first_;
    case Kind::Reader:
      return "reader: " + first_;
  }
  return first_;
}

std::string StorageError::to_message() && { return "storage: " + to_string(); }

std::ostream& operator<<(std::ostream& os, const BinderError& e) { return os << e.to_string(); }
std::ostream& operator<<(std::ostream& os, const CatalogError& e) { return os << e.to_string(); }
std::ostream& operator<<(std::ostream& os, const PlannerError& e) { return os << e.to_string(); }
std::ostream& operator<<(std::ostream& os, const ExecutionError& e) { return os << e.to_string(); }
std::ostream& operator<<(std::ostream& os, const TransactionError& e) {
  return os << e.to_string();
}
std::ostream& operator<<(std::ostream& os, const StorageError& e) { return os << e.to_string(); }

std::string format_parse_error(std::string_view message) {
  return "Parse error: " + std::string(message);
}
std::string format_bind_error(const BinderError& e) { return "Bind error: " + e.to_string(); }
std::string format_plan_error(const PlannerError& e) { return "Plan error: " + e.to_string(); }
std::string format_execute_error(const ExecutionError& e) {
  return "Execute error: " + e.to_string();
}
std::string format_transaction_error(const TransactionError& e) {
  return "transaction: " + e.to_string();
}

}  // namespace ruvo
