#pragma once

// CatalogError: why a catalog operation refused a change or a lookup. The
// binder wraps it in its own error; its text is the message.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>

namespace ruvo {

class CatalogError {
 public:
  enum class Kind : uint8_t {
    AlreadyExists,
    NotFound,
    ColumnAlreadyExists,
    ColumnNotFound,
    InvalidOperation,
    PersistFailed,
    LoadFailed,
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
  // A save or load of catalog.json that failed (see catalog_file.h).
  static CatalogError persist_failed(std::string message) {
    return {Kind::PersistFailed, std::move(message)};
  }
  static CatalogError load_failed(std::string message) {
    return {Kind::LoadFailed, std::move(message)};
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

std::ostream& operator<<(std::ostream& os, const CatalogError& e);

}  // namespace ruvo
