#pragma once

// BinderError: why a statement could not be bound against the catalog and
// the function registry. The engine reports it behind "Bind error: ".

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace ruvo::binder {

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

std::ostream& operator<<(std::ostream& os, const BinderError& e);

}  // namespace ruvo::binder
