/*
 * Keeps a column's values either as 8-byte words with a presence flag per row or, once a value
 * does not fit that form, as a list of Value. Writes pass through fits, which settles the column's
 * kind at the first value that is not Null; a misfit makes to_values rebuild the rows before the
 * write goes on. Reads turn a word back into a Value using the column's kind, so callers see the
 * same values in either form. In the word form, the word and flag lists must stay equally long.
 */
#include "storage/table/property_column.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace ruvo::storage {

namespace {

bool has_word_payload(ValueKind kind) {
  const ValuePayload payload = value_payload(kind);
  return payload == ValuePayload::Int || payload == ValuePayload::UInt ||
         payload == ValuePayload::Double;
}

}  // namespace

PropertyColumn::PropertyColumn(std::vector<Value> values) {
  reserve(values.size());
  for (Value& v : values) push_back(std::move(v));
}

// Value must not be Null and must have a word payload. Integers keep their two's complement bits
// (-1 becomes 0xFFFFFFFFFFFFFFFF) and doubles their bit pattern, so value_of can reverse it
// exactly.
uint64_t PropertyColumn::word_of(const Value& value) {
  switch (value_payload(value.kind())) {
    case ValuePayload::Int:
      return static_cast<uint64_t>(value.as_int64());
    case ValuePayload::Double:
      return std::bit_cast<uint64_t>(value.as_double());
    default:
      return value.as_uint64();
  }
}

Value PropertyColumn::operator[](size_t i) const {
  if (generic_) return values_[i];
  if (present_[i] == 0) return Value();
  return value_of(kind_, words_[i]);
}

// Flags must be 0 or 1: the search below looks for exactly 1, while reads take any non-zero flag
// as present.
PropertyColumn PropertyColumn::from_words(ValueKind kind, WordList words, FlagList present) {
  PropertyColumn column;
  // The kind is taken on with the first value that is not Null.
  if (std::find(present.begin(), present.end(), uint8_t{1}) != present.end()) column.kind_ = kind;
  column.words_ = std::move(words);
  column.present_ = std::move(present);
  return column;
}

Value PropertyColumn::value_of(ValueKind kind, uint64_t word) {
  switch (value_payload(kind)) {
    case ValuePayload::Int:
      return Value::from_int_payload(kind, static_cast<int64_t>(word));
    case ValuePayload::Double:
      return Value::make_double(std::bit_cast<double>(word));
    default:
      return Value::from_uint_payload(kind, word);
  }
}

// Not a pure test: the first non-Null value with a word payload sets kind_, so the caller must go
// on to store it.
bool PropertyColumn::fits(const Value& value) {
  if (value.is_null() || value.kind() == kind_) return true;
  if (kind_ != ValueKind::Null || !has_word_payload(value.kind())) return false;
  kind_ = value.kind();
  return true;
}

void PropertyColumn::to_values() {
  std::vector<Value> values;
  // Carries over room reserved earlier, so a conversion midway through a batch does not lose it.
  values.reserve(std::max(present_.capacity(), present_.size()));
  for (size_t i = 0; i < present_.size(); ++i) values.push_back((*this)[i]);
  values_ = std::move(values);
  words_ = {};
  present_ = {};
  // Set last, because operator[] above must still read from the words.
  generic_ = true;
}

void PropertyColumn::set(size_t i, Value value) {
  if (!generic_ && !fits(value)) to_values();
  if (generic_) {
    values_[i] = std::move(value);
    return;
  }
  present_[i] = value.is_null() ? 0 : 1;
  words_[i] = value.is_null() ? 0 : word_of(value);
}

void PropertyColumn::push_back(Value value) {
  if (!generic_ && !fits(value)) to_values();
  if (generic_) {
    values_.push_back(std::move(value));
    return;
  }
  present_.push_back(value.is_null() ? 0 : 1);
  words_.push_back(value.is_null() ? 0 : word_of(value));
}

void PropertyColumn::reserve(size_t n) {
  if (generic_) {
    values_.reserve(n);
    return;
  }
  words_.reserve(n);
  present_.reserve(n);
}

void PropertyColumn::resize(size_t n) {
  if (generic_) {
    values_.resize(n);
    return;
  }
  words_.resize(n, 0);
  present_.resize(n, 0);
}

void PropertyColumn::append(PropertyColumn&& other) {
  if (empty()) {
    *this = std::move(other);
    // The move need not reset generic_ and kind_, so a fresh column is assigned.
    other = PropertyColumn();
    return;
  }
  const bool words =
      !generic_ && !other.generic_ &&
      (other.kind_ == ValueKind::Null || kind_ == ValueKind::Null || other.kind_ == kind_);
  if (words) {
    if (kind_ == ValueKind::Null) kind_ = other.kind_;
    words_.insert(words_.end(), other.words_.begin(), other.words_.end());
    present_.insert(present_.end(), other.present_.begin(), other.present_.end());
  } else {
    reserve(size() + other.size());
    // Each push_back checks the fit: appending Doubles to an Int64 column converts it at the first
    // non-Null one.
    for (size_t i = 0; i < other.size(); ++i) push_back(other[i]);
  }
  other = PropertyColumn();
}

namespace {

// Compares row by row through operator[], so a word column can equal a list holding the same
// values.
template <typename Values>
bool same_values(const PropertyColumn& a, const Values& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

}  // namespace

bool operator==(const PropertyColumn& a, const PropertyColumn& b) { return same_values(a, b); }

bool operator==(const PropertyColumn& a, const std::vector<Value>& b) { return same_values(a, b); }

}  // namespace ruvo::storage
