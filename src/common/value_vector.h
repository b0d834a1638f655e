#pragma once

// ValueVector: an owned, writable column of one PhysicalType that operators
// fill row by row before handing it on as an Arrow array.
//
// Layout: one data buffer of capacity x element width bytes and one validity
// byte per row (1 valid, 0 null), both allocated once at creation; the vector
// never grows. Fixed-width values sit in native little-endian form at
// row x width. A String or Blob row is a 256-byte slot: byte 0 holds the
// length (0..255), bytes 1..length the content; a longer one is kept in a
// map beside the slots (its slot reads as empty). An Interval row keeps its
// microseconds (int64) in the data buffer, whose element width is 8, and its
// months (int32) and days (int32) at row x 8 of a second buffer that only
// Interval vectors own. List, Struct and Array vectors may also carry a
// nested Value per row (set_nested_value). An Int64 vector whose stored values
// were all of one date or timestamp kind reads back as that kind (values and
// Arrow type); one that met any other number reads back as Int64.
//
// Invariants: size <= capacity; rows below size that were never written are
// valid and hold zero bytes (they read as 0, false or the empty string).

#include <arrow/api.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/physical_type.h"
#include "base/result.h"
#include "base/value.h"

namespace ruvo {

// An Arrow array with the physical type of the vector it came from.
using ArrowColumn = std::pair<std::shared_ptr<arrow::Array>, PhysicalType>;

class ValueVector {
 public:
  ValueVector(PhysicalType type, size_t capacity);

  ValueVector(ValueVector&&) noexcept = default;
  ValueVector& operator=(ValueVector&&) noexcept = default;
  // Copies are explicit (clone) so that a column is never duplicated by
  // accident.
  ValueVector(const ValueVector&) = delete;
  ValueVector& operator=(const ValueVector&) = delete;
  ValueVector clone() const;

  PhysicalType physical_type() const { return type_; }
  size_t width() const { return width_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }

  // Stores `value` at row `pos` and raises the size to pos + 1 when needed.
  // Null only clears the row's validity byte. The accepted pairs of value
  // kind and vector type are those of the conversion table in the .cc file;
  // any other pair or a position at or beyond the capacity leaves the vector
  // unchanged and returns the error text.
  Result<void, std::string> set_value(size_t pos, const Value& value);

  // The value at `pos`; absent at or beyond the size, for a null row, and for
  // the types Any and Array.
  std::optional<Value> get_value(size_t pos) const;

  // The first `size` rows as one Arrow array, with this vector's type.
  ArrowColumn to_arrow_array() const;

  // Typed stores for Int64, Int32 and Double vectors (the stored width must
  // equal the element width): write the bytes, mark the row valid, raise the
  // size. They return false, and change nothing, for a position at or beyond
  // the capacity or a vector of another width.
  bool set_i64(size_t pos, int64_t value);
  bool set_i32(size_t pos, int32_t value);
  bool set_f64(size_t pos, double value);

  // Marks row `pos` null and raises the size; false beyond the capacity.
  bool set_null(size_t pos);

  // Keeps a List, Map or Struct value as the nested value of a row of a List,
  // Struct or Array vector (read back by get_value and to_arrow_array).
  Result<void, std::string> set_nested_value(size_t pos, Value value);

  // Sets the row count directly (rows never written read as zero values);
  // clamped to the capacity.
  void set_size(size_t size) { size_ = size < capacity_ ? size : capacity_; }

  bool is_valid(size_t pos) const { return pos < size_ && validity_[pos] != 0; }

  // Raw access for operators that write payloads themselves.
  std::span<uint8_t> data() { return {data_.get(), capacity_ * width_}; }
  std::span<const uint8_t> data() const { return {data_.get(), capacity_ * width_}; }
  std::span<uint8_t> validity() { return {validity_.get(), capacity_}; }
  std::span<const uint8_t> validity() const { return {validity_.get(), capacity_}; }

 private:
  // Marks the row valid and raises the size.
  void mark_valid(size_t pos) {
    validity_[pos] = 1;
    if (pos >= size_) size_ = pos + 1;
  }
  // Notes the kind of a value stored into an Int64 or Int128 vector.
  void note_int64_kind(ValueKind kind) {
    if (int64_kind_ == kind) return;
    int64_kind_ = int64_kind_ == ValueKind::Null ? kind : ValueKind::Int64;
  }
  Result<void, std::string> store(size_t pos, const Value& value);
  // Writes a fixed-width payload at row `pos` and marks the row valid.
  template <typename T>
  void put(size_t pos, T v) {
    std::memcpy(data_.get() + pos * width_, &v, sizeof(T));
    mark_valid(pos);
  }
  Result<void, std::string> store_inline(size_t pos, const uint8_t* bytes, size_t n);
  // The bytes of a String or Blob row, from its slot or from beside it.
  std::string_view slot_bytes(size_t pos) const;
  std::shared_ptr<arrow::Array> fixed_width_array(
      const std::shared_ptr<arrow::DataType>& type) const;
  std::shared_ptr<arrow::Buffer> validity_bitmap(int64_t* null_count) const;
  // The rows read as values, built into an array by their own types.
  std::shared_ptr<arrow::Array> values_array() const;

  PhysicalType type_;
  size_t width_;
  size_t capacity_;
  size_t size_ = 0;
  // What the rows of an Int64 vector read as: Null while nothing was stored,
  // the date or timestamp kind every stored value had, or Int64. An Int128
  // vector notes its kinds alike: UInt128 when every value stored was one.
  ValueKind int64_kind_ = ValueKind::Null;
  struct FreeBytes {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  // Zeroed by calloc, which for large vectors maps fresh zero pages instead
  // of clearing memory row by row.
  std::unique_ptr<uint8_t[], FreeBytes> data_;
  std::unique_ptr<uint8_t[], FreeBytes> validity_;
  // Months and days of Interval rows (capacity x 8 bytes); null otherwise.
  std::unique_ptr<uint8_t[], FreeBytes> interval_months_days_;
  // Nested values of List, Struct and Array rows; empty until one is set.
  std::vector<Value> nested_;
  // Texts and blobs over 255 bytes by row; empty until one is set.
  std::unordered_map<size_t, std::string> long_bytes_;
};

// Text of the bytes with each ill-formed UTF-8 sequence replaced by U+FFFD
// (one per maximal subpart).
std::string utf8_lossy(std::string_view bytes);

}  // namespace ruvo
