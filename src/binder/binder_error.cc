/*
 * Renders a binder error as text, choosing the wording by kind; the stream operator prints the
 * same text.
 */
#include "binder/binder_error.h"

#include <ostream>

#include "base/error.h"

namespace ruvo::binder {

std::string BinderError::to_string() const {
  switch (kind_) {
    case Kind::TableNotFound:
      return "table not found: " + first_;
    case Kind::ColumnNotFound:
      // For column "age" of table "Person" this gives: column 'age' not found in table 'Person'.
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
  // Reached only if kind_ holds no listed enumerator.
  return first_;
}

std::ostream& operator<<(std::ostream& os, const BinderError& e) { return os << e.to_string(); }

}  // namespace ruvo::binder
