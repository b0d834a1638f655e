/*
 * Keeps a chunk's rows either in a flat array of one type (integers, doubles or texts) with a
 * bitmap for Nulls, or as a vector of Values. Each write first updates the zone map and the flat
 * copy of float lists, then offers the value to keep_plain. The first value picks the form. When a
 * later one does not fit, to_values rewrites the rows held so far as Values, and the caller stores
 * the refused value in values_ itself. The bulk fills bypass this and set the form directly.
 */
#include "storage/column/column_chunk.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/storage_error.h"

namespace ruvo::storage {

Result<void, StorageError> ColumnChunk::set_value(size_t index, Value value) {
  if (index >= size()) {
    return make_unexpected(StorageError::page("ColumnChunk index " + std::to_string(index) +
                                              " out of bounds (len=" + std::to_string(size()) +
                                              ")"));
  }
  // The zone map and the list copy read the value before the last step, which may move it away.
  zone_map_.update(value);
  lists_.replace(index, value);
  // A refusal leaves the chunk in the Values form with its rows already in values_, so the index
  // is valid there even if the chunk was plain a moment ago.
  if (!keep_plain(value, index)) values_[index] = std::move(value);
  return {};
}

void ColumnChunk::append_values(std::vector<Value>& values, size_t begin, size_t count) {
  const std::span<const Value> added(values.data() + begin, count);
  zone_map_.update_all(added);
  for (const Value& v : added) lists_.keep(v);
  if (plain_ == Plain::Empty || plain_ == Plain::String) {
    // The texts ahead of any other value take their room at once.
    size_t bytes = 0;
    for (const Value& v : added) {
      if (v.kind() != ValueKind::String || v.as_string().size() > PlainStrings::kLongestText) {
        break;
      }
      bytes += v.as_string().size();
    }
    if (bytes > 0) strings_.chars.reserve(strings_.chars.size() + bytes);
  }
  const size_t end = begin + count;
  // Counts the values taken into the flat array. The first refusal ends the loop, since the chunk
  // holds Values from then on, and the rest, including the refused one, goes to values_.
  size_t next = begin;
  while (next < end && plain_ != Plain::None && keep_plain(values[next])) ++next;
  if (next == end) return;
  // With no rows held and the whole vector refused, the buffers are swapped instead of moving each
  // value. The caller then gets back an empty vector.
  if (values_.empty() && next == 0 && end == values.size() &&
      values.capacity() >= kReservedValues) {
    values_.swap(values);
    return;
  }
  values_.insert(values_.end(), std::make_move_iterator(values.begin() + next),
                 std::make_move_iterator(values.begin() + end));
}

void ColumnChunk::fill_int64s(std::vector<int64_t> values) {
  if (values.empty()) return;
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  zone_map_.update(Value::make_int64(*low));
  zone_map_.update(Value::make_int64(*high));
  lists_.drop();
  int64s_ = std::move(values);
  plain_ = Plain::Int64;
}

void ColumnChunk::fill_doubles(std::vector<double> values) {
  if (values.empty()) return;
  // The bounds of the numbers; a NaN, which has no place among them, makes
  // the map unusable as it does when folded (and is its bounds when it
  // comes first).
  if (values[0] != values[0]) zone_map_.update(Value::make_double(values[0]));
  std::optional<double> low;
  std::optional<double> high;
  std::optional<double> nan;
  for (double x : values) {
    // Only a NaN differs from itself. It is set apart because each comparison with it is false: 3,
    // NaN, 1 gives low 1, high 3 and the NaN, folded in that order.
    if (x != x) {
      nan = x;
    } else if (!low) {
      low = high = x;
    } else if (x < *low) {
      low = x;
    } else if (x > *high) {
      high = x;
    }
  }
  for (const std::optional<double>& x : {low, high, nan}) {
    if (x) zone_map_.update(Value::make_double(*x));
  }
  lists_.drop();
  doubles_ = std::move(values);
  plain_ = Plain::Double;
}

void ColumnChunk::fill_strings(std::vector<char> chars, std::vector<uint32_t> ends) {
  if (ends.empty()) return;
  strings_.chars = std::move(chars);
  strings_.ends = std::move(ends);
  // Both bounds are views into strings_.chars, so the buffer has to be in its final place before
  // they are taken. The zone map gets copies.
  std::string_view low = strings_.text(0);
  std::string_view high = low;
  for (size_t r = 1; r < strings_.ends.size(); ++r) {
    const std::string_view text = strings_.text(r);
    if (text < low) {
      low = text;
    } else if (text > high) {
      high = text;
    }
  }
  zone_map_.update(Value::make_string(std::string(low)));
  zone_map_.update(Value::make_string(std::string(high)));
  lists_.drop();
  plain_ = Plain::String;
}

std::vector<Value> ColumnChunk::copy_values() const {
  if (const std::vector<Value>* list = value_list()) return *list;
  std::vector<Value> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back(value(i));
  return out;
}

bool ColumnChunk::keep_plain(const Value& v, std::optional<size_t> index) {
  if (plain_ == Plain::None) return false;
  if (v.is_null() && held_plain()) {
    put_null(index);
    return true;
  }
  if (plain_ == Plain::Empty) {
    if (v.kind() == ValueKind::Int64) {
      plain_ = Plain::Int64;
      int64s_.reserve(kReservedValues);
    } else if (v.kind() == ValueKind::Double) {
      plain_ = Plain::Double;
      doubles_.reserve(kReservedValues);
    } else if (v.kind() == ValueKind::String) {
      // A first text that is too long also comes through here: put refuses it below, and to_values
      // then switches the chunk, still without rows, to Values.
      plain_ = Plain::String;
      strings_.ends.reserve(kReservedValues);
    } else {
      plain_ = Plain::None;
      values_.reserve(kReservedValues);
      return false;
    }
  }
  // A number written at `index` (no longer a Null), or appended.
  const auto put = [this, &index](auto& array, auto x) {
    if (index) {
      array[*index] = x;
      mark_null(*index, false);
    } else {
      array.push_back(x);
    }
    return true;
  };
  if (plain_ == Plain::Int64 && v.kind() == ValueKind::Int64) return put(int64s_, v.as_int64());
  if (plain_ == Plain::Double && v.kind() == ValueKind::Double) return put(doubles_, v.as_double());
  if (plain_ == Plain::String && v.kind() == ValueKind::String &&
      strings_.put(v.as_string(), index)) {
    if (index) mark_null(*index, false);
    return true;
  }
  to_values();
  return false;
}

void ColumnChunk::mark_null(size_t index, bool null) {
  // With no Null in the chunk there is no bit to clear, so ordinary overwrites skip the bitmap.
  if (!null && null_rows_ == 0) return;
  if (index / 64 >= null_words_.size()) {
    if (!null) return;
    null_words_.resize(std::max(index / 64 + 1, kReservedValues / 64), 0);
  }
  uint64_t& word = null_words_[index / 64];
  const uint64_t bit = uint64_t{1} << (index % 64);
  // Returning when the bit already has the wanted state keeps null_rows_ equal to the number of
  // set bits, and lets the flip below serve both directions. Row 70, for example, is bit 6 of word
  // 1.
  if (((word & bit) != 0) == null) return;
  word ^= bit;
  if (null) {
    ++null_rows_;
  } else {
    --null_rows_;
  }
}

void ColumnChunk::put_null(std::optional<size_t> index) {
  // Taken before the placeholder is appended, because size() grows with it. The placeholder keeps
  // array positions equal to row numbers.
  const size_t row = index ? *index : size();
  // The bitmap takes its room first, so that a failed allocation leaves the
  // chunk as it was.
  if (row / 64 >= null_words_.size()) {
    null_words_.resize(std::max(row / 64 + 1, kReservedValues / 64), 0);
  }
  if (plain_ == Plain::Int64) {
    if (index) {
      int64s_[row] = 0;
    } else {
      int64s_.push_back(0);
    }
  } else if (plain_ == Plain::Double) {
    if (index) {
      doubles_[row] = 0;
    } else {
      doubles_.push_back(0);
    }
  } else if (!index) {
    // An empty text; a row written over keeps its text's place.
    strings_.put({}, std::nullopt);
  }
  mark_null(row, true);
}

bool ColumnChunk::PlainStrings::put(std::string_view text, std::optional<size_t> index) {
  if (text.size() > kLongestText) return false;
  if (index && *index + 1 < ends.size()) {
    // A row before the last: only a text of its own length is written over
    // it, so that a replacement never moves the texts after it.
    const size_t from = begin(*index);
    // With "ab" and "cde" held, ends are 2 and 5. Row 0 can become "xy", but "x" is refused, and
    // keep_plain then converts the chunk.
    if (ends[*index] - from != text.size()) return false;
    std::ranges::copy(text, chars.begin() + static_cast<ptrdiff_t>(from));
    return true;
  }
  // Appended, or written over the last row: the text ends the buffer. The
  // room is taken first, so that a failed allocation changes nothing.
  const size_t from = index ? begin(*index) : chars.size();
  // Ends are 32-bit, so a text that would take the buffer past UINT32_MAX is refused. Subtracting
  // on this side keeps the check itself from overflowing.
  if (text.size() > UINT32_MAX - from) return false;
  const size_t end = from + text.size();
  // Growing at least twofold keeps a run of appends from copying the buffer each time.
  if (end > chars.capacity()) chars.reserve(std::max(end, 2 * chars.capacity()));
  if (!index) ends.push_back(0);
  // Cuts off the old text when the last row is written over; for an append this changes nothing.
  chars.resize(from);
  chars.insert(chars.end(), text.begin(), text.end());
  ends.back() = static_cast<uint32_t>(end);
  return true;
}

void ColumnChunk::to_values() {
  // Built aside because value(i) still reads the flat arrays, which are released only after the
  // last row is copied. The extra place is for the value that forced the change.
  std::vector<Value> values;
  values.reserve(std::max(kReservedValues, size() + 1));
  for (size_t i = 0; i < size(); ++i) values.push_back(value(i));
  values_ = std::move(values);
  int64s_ = {};
  doubles_ = {};
  strings_ = {};
  null_words_ = {};
  null_rows_ = 0;
  plain_ = Plain::None;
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
  // Set after the reset, which clears it too. From here on keep and replace return at once, so a
  // partial copy is never built.
  dropped_ = true;
}

void ColumnChunk::PlainLists::keep(const Value& v) {
  if (dropped_) return;
  const ValueKind kind = float_list_element(v);
  const size_t at = ends.empty() ? 0 : ends.back();
  const size_t n = v.kind() == ValueKind::List ? v.as_list().size() : 0;
  // Any value that is not a non-empty list of one float type ends the copy, a Null included, as
  // does a change between Double and Float. Ends count elements, not bytes: lists of 2 and 3
  // elements give 2 and 5.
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
  // A row exists here, so element is Double or Float and a value that is no such list fails the
  // first test before as_list is called. The length must match because later rows start where this
  // one ends.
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
