#pragma once
// PropertyColumn: the values of one property column of a relationship
// table, by edge number. While every value that is not Null has one kind
// whose payload is a 64-bit integer or a Double (value_payload Int, UInt or
// Double), the column keeps the payloads as 8-byte words with a flag per
// edge for Null, a fifth of a list of values; the first value of another
// kind turns it into a list of values for good. Either way a read gives
// back the value that was written, kind and all.

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "base/indexed_iterator.h"
#include "base/unset_allocator.h"
#include "base/value.h"

namespace ruvo::storage {

class PropertyColumn {
 public:
  using value_type = Value;

  PropertyColumn() = default;
  // `nulls` Null values.
  explicit PropertyColumn(size_t nulls) { resize(nulls); }
  explicit PropertyColumn(std::vector<Value> values);
  PropertyColumn(std::initializer_list<Value> values)
      : PropertyColumn(std::vector<Value>(values)) {}

  size_t size() const { return generic_ ? values_.size() : present_.size(); }
  bool empty() const { return size() == 0; }
  Value operator[](size_t i) const;
  bool is_null(size_t i) const { return generic_ ? values_[i].is_null() : present_[i] == 0; }
  // Whether every value is one a column storing `kind` takes as it is
  // (stored_as_is; none: the column takes every kind).
  bool stored_as(std::optional<ValueKind> kind) const {
    return !kind || (!generic_ && (kind_ == ValueKind::Null || kind_ == *kind));
  }

  // The words of a column whose values are all of one kind or Null (row i
  // holds value_of(kind, words[i]) when present[i] != 0); none for a column
  // of values of several kinds.
  struct Words {
    ValueKind kind;
    std::span<const uint64_t> words;
    std::span<const uint8_t> present;
  };
  std::optional<Words> words() const {
    if (generic_) return std::nullopt;
    return Words{kind_, words_, present_};
  }
  // The lists the words and Null flags are kept in: sized, then filled
  // whole, when a column is read.
  using WordList = std::vector<uint64_t, UnsetAllocator<uint64_t>>;
  using FlagList = std::vector<uint8_t, UnsetAllocator<uint8_t>>;
  // A column of values of `kind` (value_payload Int, UInt or Double) given
  // as their words, and Null where present[i] == 0.
  static PropertyColumn from_words(ValueKind kind, WordList words, FlagList present);
  // The value of `kind` a word holds.
  static Value value_of(ValueKind kind, uint64_t word);
  // The words of a column whose values are all Int64 or Null; none for a
  // column of any other kind.
  struct Int64Words {
    std::span<const uint64_t> words;
    std::span<const uint8_t> present;
  };
  std::optional<Int64Words> int64_words() const {
    if (generic_ || (kind_ != ValueKind::Int64 && kind_ != ValueKind::Null)) return std::nullopt;
    return Int64Words{words_, present_};
  }

  void set(size_t i, Value value);
  void push_back(Value value);
  void reserve(size_t n);
  // Grows with Nulls, or cuts.
  void resize(size_t n);
  // Appends the values of `other`, which is left empty.
  void append(PropertyColumn&& other);

  // Reads the values by position for const_iterator.
  struct Reader {
    const PropertyColumn* column = nullptr;
    Value at(size_t i) const { return (*column)[i]; }
  };
  using const_iterator = IndexedIterator<Reader>;
  const_iterator begin() const { return {Reader{this}, 0}; }
  const_iterator end() const { return {Reader{this}, size()}; }

  friend bool operator==(const PropertyColumn& a, const PropertyColumn& b);
  friend bool operator==(const PropertyColumn& a, const std::vector<Value>& b);

 private:
  // Whether `value` fits the words as they are (a first kind is taken on).
  bool fits(const Value& value);
  // Turns the words into a list of values.
  void to_values();
  static uint64_t word_of(const Value& value);

  bool generic_ = false;
  ValueKind kind_ = ValueKind::Null;  // of the values not Null, while words
  WordList words_;
  FlagList present_;  // 0 for a Null
  std::vector<Value> values_;
};

}  // namespace ruvo::storage
