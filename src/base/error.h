#pragma once

// The error types of the engine's stages. Each carries the texts or numbers
// its message needs; to_string() gives the message, the only thing that
// leaves the stage. The engine wraps the messages by stage with the
// format_*_error helpers at the bottom. Errors are values (see result.h).

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace ruvo {

class BinderError {
 public:
  enum class Kind : uint8_t {
    TableNotFound,
    ColumnNotFound,
    VariableNotInScope,
    UnknownType,
    Other,
    Io
  };

  static BinderError table_not_found(std::string table) {
    return {Kind::TableNotFound, std::move(table)};
  }
  static BinderError column_not_found(std::string column, std::string table) {
    return {Kind::ColumnNotFound, std::move(column), std::move(table)};
  }
  static BinderError variable_not_in_scope(std::string name) {
    return {Kind::VariableNotInScope, std::move(name)};
  }
  static BinderError unknown_type(std::string name) { return {Kind::UnknownType, std::move(name)}; }
  static BinderError other(std::string_view message) { return {Kind::Other, std::string(message)}; }
  static BinderError io(std::string message) { return {Kind::Io, std::move(message)}; }

  Kind kind() const { return kind_; }
  // The first text field (the table, column, variable or type name, or the
  // message); the second exists for ColumnNotFound (the table name).
  const std::string& first() const { return first_; }
  const std::string& second() const { return second_; }
  std::string to_string() const;

 private:
  BinderError(Kind k, std::string a, std::string b = {})
      : kind_(k), first_(std::move(a)), second_(std::move(b)) {}
  Kind kind_;
  std::string first_;
  std::string second_;
};

class CatalogError {
 public:
  enum class Kind : uint8_t {
    AlreadyExists,
    NotFound,
    ColumnAlreadyExists,
    ColumnNotFound,
    InvalidOperation
  };

  static CatalogError already_exists(std::string name) {
    return {Kind::AlreadyExists, std::move(name)};
  }
  static CatalogError not_found(std::string name) { return {Kind::NotFound, std::move(name)}; }
  static CatalogError column_already_exists(std::string column, std::string table) {
    return {Kind::ColumnAlreadyExists, std::move(column), std::move(table)};
  }
  static CatalogError column_not_found(std::string column, std::string table) {
    return {Kind::ColumnNotFound, std::move(column), std::move(table)};
  }
  static CatalogError invalid_operation(std::string message) {
    return {Kind::InvalidOperation, std::move(message)};
  }

  Kind kind() const { return kind_; }
  const std::string& first() const { return first_; }
  const std::string& second() const { return second_; }
  std::string to_string() const;

 private:
  CatalogError(Kind k, std::string a, std::string b = {})
      : kind_(k), first_(std::move(a)), second_(std::move(b)) {}
  Kind kind_;
  std::string first_;
  std::string second_;
};

// One message; its text is the message alone.
class PlannerError {
 public:
  static PlannerError make(std::string_view message) { return PlannerError(std::string(message)); }
  explicit PlannerError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string to_string() const { return message_; }

 private:
  std::string message_;
};

class StorageError;

class ExecutionError {
 public:
  enum class Kind : uint8_t { Expression, Other, Io };

  static ExecutionError expression(std::string message) {
    return {Kind::Expression, std::move(message)};
  }
  static ExecutionError other(std::string_view message) {
    return {Kind::Other, std::string(message)};
  }
  static ExecutionError io(std::string message) { return {Kind::Io, std::move(message)}; }
  // Other("storage: {storage error's text}").
  static ExecutionError from_storage(StorageError error);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::string to_string() const;

 private:
  ExecutionError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
  Kind kind_;
  std::string message_;
};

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

class StorageError {
 public:
  enum class Kind : uint8_t {
    Wal,
    BufferManager,
    TableNotFound,
    ColumnNotFound,
    TypeMismatch,
    Page,
    ShadowFile,
    Undo,
    LocalStorage,
    Spiller,
    Index,
    Reader,
  };

  static StorageError wal(std::string m) { return {Kind::Wal, std::move(m)}; }
  static StorageError buffer_manager(std::string m) { return {Kind::BufferManager, std::move(m)}; }
  static StorageError table_not_found(std::string m) { return {Kind::TableNotFound, std::move(m)}; }
  static StorageError column_not_found(std::string m) {
    return {Kind::ColumnNotFound, std::move(m)};
  }
  static StorageError type_mismatch(std::string expected, std::string actual) {
    return {Kind::TypeMismatch, std::move(expected), std::move(actual)};
  }
  static StorageError page(std::string m) { return {Kind::Page, std::move(m)}; }
  static StorageError shadow_file(std::string m) { return {Kind::ShadowFile, std::move(m)}; }
  static StorageError undo(std::string m) { return {Kind::Undo, std::move(m)}; }
  static StorageError local_storage(std::string m) { return {Kind::LocalStorage, std::move(m)}; }
  static StorageError spiller(std::string m) { return {Kind::Spiller, std::move(m)}; }
  static StorageError index(std::string m) { return {Kind::Index, std::move(m)}; }
  static StorageError reader(std::string m) { return {Kind::Reader, std::move(m)}; }

  Kind kind() const { return kind_; }
  // The message (TypeMismatch: the expected type text).
  const std::string& first() const { return first_; }
  // TypeMismatch: the actual type text.
  const std::string& second() const { return second_; }
  std::string to_string() const;
  // "storage: {}" around the text, consuming the error.
  std::string to_message() &&;

 private:
  StorageError(Kind k, std::string a, std::string b = {})
      : kind_(k), first_(std::move(a)), second_(std::move(b)) {}
  Kind kind_;
  std::string first_;
  std::string second_;
};

std::ostream& operator<<(std::ostream& os, const BinderError& e);
std::ostream& operator<<(std::ostream& os, const CatalogError& e);
std::ostream& operator<<(std::ostream& os, const PlannerError& e);
std::ostream& operator<<(std::ostream& os, const ExecutionError& e);
std::ostream& operator<<(std::ostream& os, const TransactionError& e);
std::ostream& operator<<(std::ostream& os, const StorageError& e);

// The engine's stage prefixes around the texts of the stages below.
std::string format_parse_error(std::string_view message);         // "Parse error: {}"
std::string format_bind_error(const BinderError& e);              // "Bind error: {}"
std::string format_plan_error(const PlannerError& e);             // "Plan error: {}"
std::string format_execute_error(const ExecutionError& e);        // "Execute error: {}"
std::string format_transaction_error(const TransactionError& e);  // "transaction: {}"

}  // namespace ruvo
