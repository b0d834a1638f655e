/*
 * Turns a storage error into text: a prefix chosen by its kind, then the stored message.
 */
#include "storage/storage_error.h"

#include <ostream>

namespace ruvo {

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
      // The one kind that uses both strings: "INT" and "TEXT" give "type mismatch: expected INT,
      // got TEXT".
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
  // Reached only when kind_ holds no listed value; the message then goes out without a prefix.
  return first_;
}

// The prefixes stack: wal("x") becomes "storage: WAL: x".
std::string StorageError::to_message() && { return "storage: " + to_string(); }

std::ostream& operator<<(std::ostream& os, const StorageError& e) { return os << e.to_string(); }

}  // namespace ruvo
