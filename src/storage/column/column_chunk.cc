#include "storage/column/column_chunk.h"

#include <cstdint>
#include <string>

#include "storage/storage_error.h"

namespace ruvo::storage {

Result<void, StorageError> ColumnChunk::set_value(size_t index, Value value) {
  if (index >= values_.size()) {
    return make_unexpected(
        StorageError::page("ColumnChunk index " + std::to_string(index) +
                           " out of bounds (len=" + std::to_string(values_.size()) + ")"));
  }
  zone_map_.update(value);
  keep_plain(value, index);
  lists_.replace(index, value);
  values_[index] = std::move(value);
  return {};
}

namespace {

// The element kind of a list whose elements are all Doubles or all Floats,
// with at least one; Null for any other value.
ValueKind float_list_element(const Value& v) {
  if (v.kind() != ValueKind::List || v.as_list().empty()) return ValueKind::Null;
  const std::vector<Value>& items = v.as_list();
  const ValueKind kind = items.front().kind();
  if (kind != ValueKind::Double && kind != ValueKind::Float) return ValueKind::Null;
  for (const Value& e : items) {
    if (e.kind() != kind) return ValueKind::Null;
  }
  return kind;
}

}  // namespace

void ColumnChunk::PlainLists::drop() {
  *this = {};
  dropped_ = true;
}

void ColumnChunk::PlainLists::keep(const Value& v) {
  if (dropped_) return;
  const ValueKind kind = float_list_element(v);
  const size_t at = ends.empty() ? 0 : ends.back();
  const size_t n = v.kind() == ValueKind::List ? v.as_list().size() : 0;
  if (kind == ValueKind::Null || (element != ValueKind::Null && kind != element) ||
      at + n > UINT32_MAX) {
    drop();
    return;
  }
  element = kind;
  for (const Value& e : v.as_list()) {
    if (kind == ValueKind::Double) {
      doubles.push_back(e.as_double());
    } else {
      floats.push_back(e.as_float());
    }
  }
  ends.push_back(static_cast<uint32_t>(at + n));
}

void ColumnChunk::PlainLists::replace(size_t index, const Value& v) {
  if (dropped_ || index >= ends.size()) return;
  const size_t from = begin(index);
  if (float_list_element(v) != element || v.as_list().size() != ends[index] - from) {
    drop();
    return;
  }
  size_t at = from;
  for (const Value& e : v.as_list()) {
    if (element == ValueKind::Double) {
      doubles[at++] = e.as_double();
    } else {
      floats[at++] = e.as_float();
    }
  }
}

}  // namespace ruvo::storage
