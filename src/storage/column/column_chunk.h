#pragma once

// ColumnChunk: one column's values of the rows a node group holds in memory,
// in row order, with the zone map over every value ever added.
//
// Invariant: the zone map has seen every value of `values()` (and possibly
// more: it only widens, and rows moved out to a spill file leave it as it is).
//
// While every value is a (non-null) Int64, or every value a Double, the
// chunk also keeps the values' numbers in a plain array, in row order, so
// that scans compare and copy them without reading a Value each; the first
// value of another kind drops the array for good. In the same way, while
// every value is a (non-null, non-empty) List whose elements are all Doubles,
// or all Floats, the chunk keeps the lists' elements one after another in a
// plain array with the end of each row's list, so that a scan hands a column
// of vectors on as one buffer of numbers.

#include <cstdint>
#include <iterator>
#include <optional>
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
    keep_plain(value);
    lists_.keep(value);
    values_.push_back(std::move(value));
  }

  // Folds the values into the zone map and moves them to the end, in
  // order. An empty chunk takes over a list with room for kReservedValues
  // as it is (the list is left empty).
  void append_values(std::vector<Value>& values, size_t begin, size_t count) {
    const std::span<const Value> added(values.data() + begin, count);
    zone_map_.update_all(added);
    for (const Value& v : added) {
      keep_plain(v);
      lists_.keep(v);
    }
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
    doubles_ = {};
    plain_ = Plain::Empty;
    lists_ = {};
  }

  const std::vector<Value>& values() const { return values_; }
  // The integers of the values when every value is an Int64; none else.
  const std::vector<int64_t>* int64s() const {
    return plain_ != Plain::None && plain_ != Plain::Double && int64s_.size() == values_.size()
               ? &int64s_
               : nullptr;
  }
  // The numbers of the values when every value is a Double; none else.
  const std::vector<double>* doubles() const {
    return plain_ != Plain::None && plain_ != Plain::Int64 && doubles_.size() == values_.size()
               ? &doubles_
               : nullptr;
  }
  // The elements of the values when every value is a non-empty List of
  // Doubles (or of Floats); row r's list is elements [ends[r-1], ends[r])
  // (from 0 for row 0). None else.
  struct PlainLists {
    ValueKind element = ValueKind::Null;  // Double or Float; Null: none (yet)
    std::vector<double> doubles;
    std::vector<float> floats;
    std::vector<uint32_t> ends;

    // Appends a value's elements, or gives the array up for good.
    void keep(const Value& v);
    // Overwrites row `index` with a list of the same length and element
    // kind, or gives the array up for good.
    void replace(size_t index, const Value& v);
    void drop();
    size_t begin(size_t row) const { return row == 0 ? 0 : ends[row - 1]; }

   private:
    bool dropped_ = false;
  };
  const PlainLists* float_lists() const {
    return lists_.element != ValueKind::Null && lists_.ends.size() == values_.size() ? &lists_
                                                                                     : nullptr;
  }
  size_t size() const { return values_.size(); }
  const ZoneMap& zone_map() const { return zone_map_; }

 private:
  // Which plain array the values have: none yet (no value), the integers,
  // the numbers, or none for good.
  enum class Plain : uint8_t { Empty, Int64, Double, None };

  // Keeps the plain array in step with a value appended (at `index` when
  // given, else at the end).
  void keep_plain(const Value& v, std::optional<size_t> index = std::nullopt) {
    if (plain_ == Plain::None) return;
    if (plain_ == Plain::Empty && v.kind() == ValueKind::Int64) plain_ = Plain::Int64;
    if (plain_ == Plain::Empty && v.kind() == ValueKind::Double) plain_ = Plain::Double;
    if (plain_ == Plain::Int64 && v.kind() == ValueKind::Int64) {
      if (index) {
        int64s_[*index] = v.as_int64();
      } else {
        int64s_.push_back(v.as_int64());
      }
    } else if (plain_ == Plain::Double && v.kind() == ValueKind::Double) {
      if (index) {
        doubles_[*index] = v.as_double();
      } else {
        doubles_.push_back(v.as_double());
      }
    } else {
      plain_ = Plain::None;
      int64s_ = {};
      doubles_ = {};
    }
  }

  ZoneMap zone_map_;
  std::vector<Value> values_;
  Plain plain_ = Plain::Empty;
  std::vector<int64_t> int64s_;
  std::vector<double> doubles_;
  PlainLists lists_;
};

}  // namespace ruvo::storage
