#pragma once

// What the client-dialect translator remembers between statements: the
// columns of the node tables it has seen declared (with the length of every
// fixed-size array column) and the column behind each vector index created
// through it. One state belongs to one Python Database object and is shared
// by every connection made from it; it mirrors what was translated, not the
// catalog, and is never written to disk.
//
// The whole state sits behind one mutex, the translator lock. A failure that
// unwinds through a held lock poisons it: lock() then refuses for good, and
// callers that may go on without the state (the statement runner while it
// executes) simply pass over it.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "python/dialect/translate_error.h"

namespace ruvo::python::dialect {

struct ColumnInfo {
  std::string name;              // as written, backticks removed
  std::optional<uint64_t> dims;  // length of a fixed-size numeric array type
  bool operator==(const ColumnInfo&) const = default;
};

// The data behind the lock. Table and index names are keyed by their full
// Unicode lower-cased form; stored column names keep their case.
class TranslatorTables {
 public:
  void set_table_columns(std::string_view table, std::vector<ColumnInfo> columns);
  // The column list recorded for `table`, or null.
  const std::vector<ColumnInfo>* table_columns(std::string_view table) const;
  void remove_table(std::string_view table);

  void set_vector_index(std::string_view table, std::string_view index, std::string_view column);
  // The vector column recorded for (table, index), or null.
  const std::string* vector_index(std::string_view table, std::string_view index) const;

 private:
  std::unordered_map<std::string, std::vector<ColumnInfo>> tables_;
  std::map<std::pair<std::string, std::string>, std::string> vector_indexes_;
};

inline constexpr std::string_view kPoisonedTranslatorText = "translator lock poisoned";

class TranslatorState {
 public:
  // Holds the translator lock; poisons it when released while an exception
  // unwinds through the holder.
  class Lock {
   public:
    Lock(Lock&&) = default;
    Lock& operator=(Lock&&) = delete;
    ~Lock();
    TranslatorTables& operator*() const { return state_->tables_; }
    TranslatorTables* operator->() const { return &state_->tables_; }

   private:
    friend class TranslatorState;
    explicit Lock(TranslatorState& state);
    TranslatorState* state_;
    std::unique_lock<std::mutex> guard_;
    int exceptions_at_entry_;
  };

  // Takes the lock, or fails with "translator lock poisoned".
  Result<Lock, TranslateError> lock();
  bool poisoned() const;

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;  // written and read with mutex_ held
  TranslatorTables tables_;
};

}  // namespace ruvo::python::dialect
