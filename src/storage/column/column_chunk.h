#pragma once

// ColumnChunk: one column's values of the rows a node group holds in memory,
// in row order, with the zone map over every value ever added.
//
// Invariant: the zone map has seen every value of `values()` (and possibly
// more: it only widens, and rows moved out to a spill file leave it as it is).
//
// While every value is a (non-null) Int64, the chunk also keeps the values'
// integers in a plain array, in row order, so that scans compare and copy
// them without reading a Value each; the first value of another kind drops
// the array for good.

#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/value.h"
#include "storage/column/zone_map.h"
#include "storage/storage_error.h"

namespace ruvo::storage {

class ColumnChunk {
 public:
  // Room for a full group's values, reserved at once so that filling the
  // group never grows the list.
  static constexpr size_t kReservedValues = 4096;

  // An empty chunk with room for kReservedValues values.
  ColumnChunk() { values_.reserve(kReservedValues); }

  // Folds the value into the zone map and appends it.
  void append(Value value) {
    zone_map_.update(value);
    keep_int64(value);
    values_.push_back(std::move(value));
  }

  // Folds the values into the zone map and moves them to the end, in
  // order. An empty chunk takes over a list with room for kReservedValues
  // as it is (the list is left empty).
  void append_values(std::vector<Value>& values, size_t begin, size_t count) {
    const std::span<const Value> added(values.data() + begin, count);
    zone_map_.update_all(added);
    for (const Value& v : added) keep_int64(v);
    if (values_.empty() && begin == 0 && count == values.size() &&
        values.capacity() >= kReservedValues) {
      values_.swap(values);
      return;
    }
    values_.insert(values_.end(), std::make_move_iterator(values.begin() + begin),
                   std::make_move_iterator(values.begin() + begin + count));
  }

  // Replaces the value at `index` (the zone map only widens), or fails with
  // the Page error "ColumnChunk index {} out of bounds (len={})".
  Result<void, StorageError> set_value(size_t index, Value value);

  // Drops every value and the list's room (the zone map stays as it is).
  void release_values() {
    values_ = {};
    int64s_ = {};
  }

  const std::vector<Value>& values() const { return values_; }
  // The integers of the values when every value is an Int64; none else.
  const std::vector<int64_t>* int64s() const {
    return all_int64_ && int64s_.size() == values_.size() ? &int64s_ : nullptr;
  }
  size_t size() const { return values_.size(); }
  const ZoneMap& zone_map() const { return zone_map_; }

 private:
  void keep_int64(const Value& v) {
    if (!all_int64_) return;
    if (v.kind() == ValueKind::Int64) {
      int64s_.push_back(v.as_int64());
    } else {
      all_int64_ = false;
      int64s_ = {};
    }
  }

  ZoneMap zone_map_;
  std::vector<Value> values_;
  bool all_int64_ = true;
  std::vector<int64_t> int64s_;
};

}  // namespace ruvo::storage
