#pragma once

// ColumnChunk: one column's values of the rows a node group holds in memory,
// in row order, with the zone map over every value ever added.
//
// Invariant: the zone map has seen every value of `values()` (and possibly
// more: it only widens, and rows moved out to a spill file leave it as it is).
//
// While every value is a (non-null) Int64, or every value a Double, the chunk
// holds only the values' numbers, in a plain array in row order, so that it
// takes 8 bytes a value and scans compare and copy the numbers without reading
// a Value each. While every value is a (non-null) String of at most 4 KiB, it
// holds the texts one after another in one buffer with the end of each row's
// text, so that it takes the text and 4 bytes a value. A Null (appended, or
// written over a row, as a delete does) keeps the plain form: its row is
// marked in a bitmap of Null rows beside it (a number's place holds 0, a
// text's keeps what it held). The first value of another kind (or a Null
// before any value, or a longer text) turns the chunk into a list of Values
// for good, and so does a text replaced by one of another length anywhere
// but in the last row. Readers take a value with value() or stored(), and
// the whole column from int64s() / doubles() / strings() (while no row is
// Null), or from the *_beside_nulls() forms with null_words(), or else
// value_list(). In the same way, while every value is a (non-null, non-empty)
// List whose elements are all Doubles, or all Floats, the chunk keeps the
// lists' elements one after another in a plain array with the end of each row's
// list (beside the values), so that a scan hands a column of vectors on as one
// buffer of numbers.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/value.h"
#include "storage/column/zone_map.h"
#include "storage/storage_error.h"

namespace ruvo::storage {

// One stored value read out of a chunk: the chunk's own Value, or a Value
// made from its plain form; or none. Good while the chunk is unchanged; a
// made Value, only as long as this StoredValue.
class StoredValue {
 public:
  StoredValue() = default;
  explicit StoredValue(const Value* stored) : stored_(stored) {}
  explicit StoredValue(Value made) : made_(std::move(made)), has_made_(true) {}

  const Value* get() const { return stored_ != nullptr ? stored_ : has_made_ ? &made_ : nullptr; }
  explicit operator bool() const { return get() != nullptr; }
  const Value& operator*() const { return *get(); }
  const Value* operator->() const { return get(); }
  friend bool operator==(const StoredValue& v, std::nullptr_t) { return v.get() == nullptr; }

 private:
  const Value* stored_ = nullptr;
  Value made_;
  bool has_made_ = false;
};

class ColumnChunk {
 public:
  // Room for a full group's values, reserved at the first value so that
  // filling the group never grows the list (or the plain array).
  static constexpr size_t kReservedValues = 4096;

  // Folds the value into the zone map and appends it.
  void append(Value value) {
    zone_map_.update(value);
    lists_.keep(value);
    if (keep_plain(value)) return;
    values_.push_back(std::move(value));
  }

  // Folds the values into the zone map and moves them to the end, in
  // order. An empty chunk that holds Values takes over a list with room for
  // kReservedValues as it is (the list is left empty).
  void append_values(std::vector<Value>& values, size_t begin, size_t count);

  // Fills an empty chunk with the values of a first read of stored rows,
  // given in a plain form, which the chunk takes over as it is (the zone
  // map folds their bounds): the Int64s, the Doubles, or the Strings (each
  // of at most PlainStrings::kLongestText bytes).
  void fill_int64s(std::vector<int64_t> values);
  void fill_doubles(std::vector<double> values);
  void fill_strings(std::vector<char> chars, std::vector<uint32_t> ends);

  // Replaces the value at `index` (the zone map only widens), or fails with
  // the Page error "ColumnChunk index {} out of bounds (len={})".
  Result<void, StorageError> set_value(size_t index, Value value);

  // Drops every value and the list's room (the zone map stays as it is).
  void release_values() {
    values_ = {};
    int64s_ = {};
    doubles_ = {};
    strings_ = {};
    plain_ = Plain::Empty;
    lists_ = {};
    null_words_ = {};
    null_rows_ = 0;
  }

  // The value at `index` < size().
  Value value(size_t index) const {
    if (null_rows_ > 0 && plain_null(index)) return Value();
    switch (plain_) {
      case Plain::Int64:
        return Value::make_int64(int64s_[index]);
      case Plain::Double:
        return Value::make_double(doubles_[index]);
      case Plain::String:
        return Value::make_string(std::string(strings_.text(index)));
      default:
        return values_[index];
    }
  }
  // The value at `index`, none past the end.
  StoredValue stored(size_t index) const {
    if (index >= size()) return {};
    if (held_plain()) return StoredValue(value(index));
    return StoredValue(&values_[index]);
  }
  // The values as a list, when the chunk holds them so (not in a plain
  // form); none else.
  const std::vector<Value>* value_list() const { return held_plain() ? nullptr : &values_; }
  // Every value, in row order, as a list of its own.
  std::vector<Value> copy_values() const;
  // Whether the value at `index` < size() is Null.
  bool null_at(size_t index) const {
    return held_plain() ? null_rows_ > 0 && plain_null(index) : values_[index].is_null();
  }
  // The integers of the values when every value is an Int64; none else.
  const std::vector<int64_t>* int64s() const {
    return (plain_ == Plain::Int64 && null_rows_ == 0) || plain_ == Plain::Empty ? &int64s_
                                                                                 : nullptr;
  }
  // The numbers of the values when every value is a Double; none else.
  const std::vector<double>* doubles() const {
    return (plain_ == Plain::Double && null_rows_ == 0) || plain_ == Plain::Empty ? &doubles_
                                                                                  : nullptr;
  }
  // The rows held as Null in a plain form (none in a list of Values): row r
  // is bit r % 64 of word r / 64; the words may end before the last row
  // (rows past them are not Null). Empty while no row is Null.
  std::span<const uint64_t> null_words() const {
    return null_rows_ > 0 ? std::span<const uint64_t>(null_words_) : std::span<const uint64_t>();
  }
  // How many rows of a plain form are Null.
  size_t null_rows() const { return null_rows_; }
  // The plain forms whatever rows are Null (null_words() tells them; a Null
  // row's number is 0, its text whatever the row held before): the
  // integers when every other value is an Int64, the numbers when every
  // other value is a Double; none else.
  const std::vector<int64_t>* int64s_beside_nulls() const {
    return plain_ == Plain::Int64 || plain_ == Plain::Empty ? &int64s_ : nullptr;
  }
  const std::vector<double>* doubles_beside_nulls() const {
    return plain_ == Plain::Double || plain_ == Plain::Empty ? &doubles_ : nullptr;
  }
  // The texts of the values, one after another; row r's text is chars
  // [ends[r-1], ends[r]) (from 0 for row 0).
  struct PlainStrings {
    // A longer text is held as a Value: beside it a Value's own bytes count
    // for little, while copying it out at each read and moving it as the
    // buffer grows cost much.
    static constexpr size_t kLongestText = 4096;

    std::vector<char> chars;
    std::vector<uint32_t> ends;

    size_t begin(size_t row) const { return row == 0 ? 0 : ends[row - 1]; }
    std::string_view text(size_t row) const {
      const size_t from = begin(row);
      return {chars.data() + from, ends[row] - from};
    }
    // Appends a text (at `index`: writes it over row `index`'s); false,
    // with nothing changed, when it does not fit: a text past kLongestText,
    // a replacement of another length anywhere but in the last row, or
    // texts past 4 GiB.
    bool put(std::string_view text, std::optional<size_t> index);
  };
  // The texts of the values when every value is a String; none else.
  const PlainStrings* strings() const {
    return plain_ == Plain::String && null_rows_ == 0 ? &strings_ : nullptr;
  }
  // The texts when every other value is a String (see int64s_beside_nulls).
  const PlainStrings* strings_beside_nulls() const {
    return plain_ == Plain::String ? &strings_ : nullptr;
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
    return lists_.element != ValueKind::Null && lists_.ends.size() == size() ? &lists_ : nullptr;
  }
  size_t size() const {
    switch (plain_) {
      case Plain::Int64:
        return int64s_.size();
      case Plain::Double:
        return doubles_.size();
      case Plain::String:
        return strings_.ends.size();
      default:
        return values_.size();
    }
  }
  const ZoneMap& zone_map() const { return zone_map_; }

 private:
  // How the values are held: none yet, as integers, as numbers, as texts,
  // or as a list of Values (for good).
  enum class Plain : uint8_t { Empty, Int64, Double, String, None };

  bool held_plain() const {
    return plain_ == Plain::Int64 || plain_ == Plain::Double || plain_ == Plain::String;
  }

  // Puts a value into the plain form (at `index` when given, else at the
  // end) when the chunk holds one and the value fits it: true. Else the
  // chunk holds Values from now on (those of the plain form moved into the
  // list) and the caller stores the value there: false.
  bool keep_plain(const Value& v, std::optional<size_t> index = std::nullopt);
  // Moves the plain form's values into the list of Values for good.
  void to_values();
  bool plain_null(size_t index) const {
    return index / 64 < null_words_.size() && ((null_words_[index / 64] >> (index % 64)) & 1U) != 0;
  }
  // Marks row `index` of a plain form Null (null) or not.
  void mark_null(size_t index, bool null);
  // Puts a Null into the plain form, at `index` or at the end.
  void put_null(std::optional<size_t> index);

  ZoneMap zone_map_;
  std::vector<Value> values_;
  Plain plain_ = Plain::Empty;
  std::vector<int64_t> int64s_;
  std::vector<double> doubles_;
  PlainStrings strings_;
  PlainLists lists_;
  // The Null rows of a plain form, made at its first Null, and their count.
  std::vector<uint64_t> null_words_;
  size_t null_rows_ = 0;
};

}  // namespace ruvo::storage
