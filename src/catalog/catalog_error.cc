/*
 * Turns a catalog error into its message, the kind choosing the wording around the stored strings.
 */
#include "catalog/catalog_error.h"

#include <ostream>

namespace ruvo {

std::string CatalogError::to_string() const {
  switch (kind_) {
    case Kind::AlreadyExists:
      return "already exists: " + first_;
    case Kind::NotFound:
      return "not found: " + first_;
    case Kind::ColumnAlreadyExists:
      // Here first_ is the column and second_ the table, as the column factories pass them.
      return "column '" + first_ + "' already exists on table '" + second_ + "'";
    case Kind::ColumnNotFound:
      return "column '" + first_ + "' not found on table '" + second_ + "'";
    case Kind::InvalidOperation:
      return "invalid operation: " + first_;
    case Kind::PersistFailed:
      return "Failed to persist catalog: invalid operation: " + first_;
    case Kind::LoadFailed:
      return "Failed to load persisted catalog: invalid operation: " + first_;
  }
  // Reached only when kind_ matches no case; the function must still return a string.
  return first_;
}

std::ostream& operator<<(std::ostream& os, const CatalogError& e) { return os << e.to_string(); }

}  // namespace ruvo
