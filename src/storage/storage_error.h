/*
 * Defines the error value that storage code returns: a kind and one or two strings. Callers make
 * one through the factory named after its kind, then branch on kind() or turn it into text. The
 * text prefix is added only on conversion, so the stored strings stay as they were given.
 */
#pragma once

// StorageError: the storage stage's error.

#include <cstdint>
#include <iosfwd>
#include <string>

namespace ruvo {

class StorageError {
 public:
  // A new kind needs a factory below and a case in to_string(), or its text has no prefix.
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
  // The order matters: the expected type goes into first_ and the actual one into second_.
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
  // Private, so outside code has to go through the factories, and not explicit, because they
  // return braced lists.
  StorageError(Kind k, std::string a, std::string b = {})
      : kind_(k), first_(std::move(a)), second_(std::move(b)) {}
  Kind kind_;
  std::string first_;
  // Empty for every kind but TypeMismatch, whose factory alone passes a second string.
  std::string second_;
};


std::ostream& operator<<(std::ostream& os, const StorageError& e);

}  // namespace ruvo
