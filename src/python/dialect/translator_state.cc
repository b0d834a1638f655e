/*
 * Stores and finds the translator's records under lower-cased names, and hands them out through a
 * Lock that holds the mutex for its whole life. An exception that starts and unwinds past a Lock
 * sets a flag that makes later lock() calls fail.
 */
#include "python/dialect/translator_state.h"

#include <exception>

#include "catalog/case_mapping.h"

namespace ruvo::python::dialect {

void TranslatorTables::set_table_columns(std::string_view table, std::vector<ColumnInfo> columns) {
  tables_.insert_or_assign(unicode_to_lower(table), std::move(columns));
}

// The pointer leads into the map: use it under the lock and before the entry is replaced or
// removed.
const std::vector<ColumnInfo>* TranslatorTables::table_columns(std::string_view table) const {
  auto it = tables_.find(unicode_to_lower(table));
  return it == tables_.end() ? nullptr : &it->second;
}

void TranslatorTables::remove_table(std::string_view table) {
  tables_.erase(unicode_to_lower(table));
}

void TranslatorTables::set_vector_index(std::string_view table, std::string_view index,
                                        std::string_view column) {
  vector_indexes_.insert_or_assign({unicode_to_lower(table), unicode_to_lower(index)},
                                   std::string(column));
}

const std::string* TranslatorTables::vector_index(std::string_view table,
                                                  std::string_view index) const {
  auto it = vector_indexes_.find({unicode_to_lower(table), unicode_to_lower(index)});
  return it == vector_indexes_.end() ? nullptr : &it->second;
}

TranslatorState::Lock::Lock(TranslatorState& state)
    : state_(&state), guard_(state.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

TranslatorState::Lock::~Lock() {
  // A moved-from Lock owns nothing and must not poison. Comparing counts ignores exceptions
  // already in flight at entry.
  if (guard_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_)
    state_->poisoned_ = true;
}

Result<TranslatorState::Lock, TranslateError> TranslatorState::lock() {
  Lock held(*this);
  // Tested after locking, since the flag is guarded by the mutex.
  if (poisoned_) return make_unexpected(TranslateError{std::string(kPoisonedTranslatorText)});
  return held;
}

bool TranslatorState::poisoned() const {
  std::lock_guard guard(mutex_);
  return poisoned_;
}

}  // namespace ruvo::python::dialect
