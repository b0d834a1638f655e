/*
 * Fills a column of fixed capacity row by row, reads rows back as Values and copies the filled
 * rows out as an Arrow array that owns its own buffers. A store runs from set_value into store,
 * which picks the conversion by value kind and vector type and writes through put or store_inline;
 * these mark the row valid and raise the size. get_value and to_arrow_array look at nothing at or
 * beyond that size. set_value also notes which kinds went into an Int64 or Int128 vector, and both
 * readers use this note to choose a plain or temporal, signed or unsigned result. The buffers keep
 * their first size, so a position has to be checked against the capacity before it is written.
 */
#include "common/value_vector.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "base/allocation.h"
#include "base/utf8.h"
#include "common/arrow_vector.h"

namespace ruvo {
namespace {

// Double to Int64: truncated toward zero, saturated at the Int64 range, NaN
// gives 0.
int64_t saturate_double(double v) {
  // NaN has to go first: it compares false with both bounds and would reach the cast, which is
  // undefined for it.
  if (std::isnan(v)) return 0;
  // 2^63 itself is one past the largest Int64, hence >= here, while -2^63 is representable and
  // passes the strict test below. So 2.9 gives 2, -2.9 gives -2 and 1e30 gives
  // 9223372036854775807.
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Float to Int64: as for Double, but every value at or above the largest
// single-precision value below 2^63 saturates.
int64_t saturate_float(float v) {
  if (std::isnan(v)) return 0;
  // Floats just below 2^63 lie 2^39 apart, so this is the last one before 2^63. It would fit an
  // Int64 exactly, yet it gives the Int64 maximum here, whereas the same number arriving as a
  // Double keeps its value.
  constexpr float kThreshold = 9223371487098961920.0f;  // 2^63 - 2^39
  if (v >= kThreshold) return std::numeric_limits<int64_t>::max();
  if (v < -9223372036854775808.0f) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Shared by store and set_nested_value for a pair of kind and type they do not accept; it reads
// only the value's kind, not its content.
std::string set_error(const Value& value, PhysicalType type) {
  std::string out = "Cannot set a value of type ";
  out += value_kind_name(value.kind());
  out += " into vector of type ";
  out += physical_type_name(type);
  return out;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Exact for well-formed input. Each replacement character takes three bytes, so one stray byte
  // becomes three and the string may still grow.
  out.reserve(bytes.size());
  append_utf8_lossy(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return out;
}

namespace {
// The result is owned by the caller and must be released with free, as FreeBytes does, because it
// comes from calloc.
uint8_t* zeroed_bytes(size_t n) {
  // calloc(0) may give nullptr; a vector of capacity 0 still owns a buffer.
  void* p = std::calloc(n == 0 ? 1 : n, 1);
  require_allocated(p);
  // Large buffers are fresh zero pages: ask for huge pages, so that filling
  // a big vector takes one fault per 2 MiB instead of one per 4 KiB.
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  // From 4 MiB on, at least one whole aligned 2 MiB stretch lies inside the block wherever it
  // starts.
  if (n >= 2 * kHuge) {
    // Rounds the start up and the end down to 2 MiB, so the advice stays inside the block. A 4 MiB
    // block starting 16 bytes after a boundary yields exactly one such stretch. The result of
    // madvise is ignored since it is only a hint and the buffer works without it.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  return static_cast<uint8_t*>(p);
}
}  // namespace

ValueVector::ValueVector(PhysicalType type, size_t capacity)
    : type_(type),
      width_(physical_type_width(type)),
      capacity_(capacity),
      data_(zeroed_bytes(capacity * physical_type_width(type))),
      validity_(zeroed_bytes(capacity)) {
  // Left at zero, the validity bytes would make every row null; with 1 a row that set_size exposes
  // without a write reads as a zero value.
  std::memset(validity_.get(), 1, capacity);
  if (type == PhysicalType::Interval) interval_months_days_.reset(zeroed_bytes(capacity * 8));
}

// Copies the buffers over the whole capacity, not just the size, so payloads written through
// data() beyond the size survive and appear after a later set_size. A field added to the class has
// to be copied here as well.
ValueVector ValueVector::clone() const {
  ValueVector out(type_, capacity_);
  std::memcpy(out.data_.get(), data_.get(), capacity_ * width_);
  std::memcpy(out.validity_.get(), validity_.get(), capacity_);
  if (interval_months_days_) {
    std::memcpy(out.interval_months_days_.get(), interval_months_days_.get(), capacity_ * 8);
  }
  out.size_ = size_;
  out.int64_kind_ = int64_kind_;
  out.nested_ = nested_;
  out.long_bytes_ = long_bytes_;
  return out;
}

// The caller has checked `pos` against the capacity and the type against String or Blob; nothing
// here checks them again, and no path fails.
Result<void, std::string> ValueVector::store_inline(size_t pos, const uint8_t* bytes, size_t n) {
  uint8_t* slot = data_.get() + pos * width_;
  if (n > kMaxInlineBytes) {
    // A longer text is kept beside the slots; its slot reads as empty.
    long_bytes_.insert_or_assign(pos, std::string(reinterpret_cast<const char*>(bytes), n));
    // Clears the length of whatever the slot held before, so code reading data() directly does not
    // see the old short text.
    slot[0] = 0;
    mark_valid(pos);
    return {};
  }
  // slot_bytes asks the map first, so a leftover entry would hide the new text: after 300 bytes
  // and then "ab" in the same row, the row would still read as the 300 bytes. The empty test
  // spares the lookup in vectors without long rows.
  if (!long_bytes_.empty()) long_bytes_.erase(pos);
  slot[0] = static_cast<uint8_t>(n);
  // An empty input may come with a null pointer, which memcpy need not accept even for zero bytes.
  if (n > 0) std::memcpy(slot + 1, bytes, n);
  mark_valid(pos);
  return {};
}

// The view points into the vector's own slot or map entry, so it is good only until that row is
// stored again or the vector goes away. Validity is left to the caller.
std::string_view ValueVector::slot_bytes(size_t pos) const {
  if (!long_bytes_.empty()) {
    if (const auto it = long_bytes_.find(pos); it != long_bytes_.end()) return it->second;
  }
  const uint8_t* slot = data_.get() + pos * width_;
  return {reinterpret_cast<const char*>(slot + 1), slot[0]};
}

// Only the width is compared, so the eight bytes go in unconverted: on a Double vector the value 1
// is stored as the bit pattern 1, not as 1.0. set_value is the way to convert.
bool ValueVector::set_i64(size_t pos, int64_t value) {
  if (pos >= capacity_ || width_ != 8) return false;
  // A plain number ends any date or timestamp reading of the column. It is noted after the check
  // above, so a refused store leaves the kind alone.
  if (type_ == PhysicalType::Int64) note_int64_kind(ValueKind::Int64);
  put(pos, value);
  return true;
}

// Does not widen: an Int64 vector refuses the value here, while set_value accepts an Int32 there
// and sign-extends it.
bool ValueVector::set_i32(size_t pos, int32_t value) {
  if (pos >= capacity_ || width_ != 4) return false;
  put(pos, value);
  return true;
}

// Writes the bits of the double as they are, without the truncation and saturation that set_value
// applies for an Int64 vector.
bool ValueVector::set_f64(size_t pos, double value) {
  if (pos >= capacity_ || width_ != 8) return false;
  put(pos, value);
  return true;
}

// The payload of the row stays in place and only stops being visible. A null at row 5 of an empty
// vector makes the size 6, with rows 0 to 4 reading as zero values.
bool ValueVector::set_null(size_t pos) {
  if (pos >= capacity_) return false;
  validity_[pos] = 0;
  if (pos >= size_) size_ = pos + 1;
  return true;
}

// The accepted pairs of value kind and vector type. Integer stores narrow by
// truncation and widen by sign or zero extension as the table says; floating
// stores into Int64 truncate toward zero and saturate.
//
//   Null                       any                  validity byte 0
//   Bool                       Bool                 1 or 0
//   Int64                      Int64, UInt64        the 64 bits
//                              Int32                the low 32 bits
//                              Double               nearest double
//   Int32                      Int64                sign-extended
//                              Int32, UInt32        the 32 bits
//   Int16 / Int8               Int64, Int32         sign-extended
//                              Int16, UInt16 / Int8, UInt8   the bits
//   UInt64                     Int64, UInt64        the 64 bits
//   UInt32 / UInt16 / UInt8    Int64                zero-extended
//                              its own type         the value
//   Double / Float             Int64                saturated
//                              Double, Float        converted
//   String                     String               inline up to 255 bytes, longer beside
//   Blob                       Blob                 inline up to 255 bytes, longer beside
//   Int128, UInt128            Int128               the 128 bits (the vector reads
//                                                   back as UInt128 when every
//                                                   value stored was one)
//   Interval                   Interval             months, days, micros
//   Date                       Int64                the day number
//   Timestamp*, DTime          Int64                the 64-bit payload
Result<void, std::string> ValueVector::set_value(size_t pos, const Value& value) {
  // The store comes first so that a rejected value cannot change the noted kind.
  auto stored = store(pos, value);
  // Two UInt128 values keep the note at UInt128. A UInt128 followed by an Int128 turns it into
  // Int64, which for this type just means mixed, and the rows then read as Int128.
  if (stored.ok() && type_ == PhysicalType::Int128 && !value.is_null()) {
    note_int64_kind(value.kind());
  }
  // Nulls do not count: Date, null, Date still reads as Date. Date followed by a plain 5 becomes
  // Int64 and stays so, even if dates follow or the 5 is overwritten, because note_int64_kind has
  // no way back.
  if (stored.ok() && type_ == PhysicalType::Int64 && !value.is_null()) {
    // Only the kinds with an Arrow temporal type are kept.
    note_int64_kind(arrow_vector::temporal_arrow_type(value.kind()) ? value.kind()
                                                                    : ValueKind::Int64);
  }
  return stored;
}

// Chooses by value kind first and vector type second. A case that finds no matching type breaks
// out to the error at the end, and nothing has been written by then.
Result<void, std::string> ValueVector::store(size_t pos, const Value& value) {
  if (pos >= capacity_) {
    return make_unexpected("Cannot set value at position " + std::to_string(pos) +
                           ": vector capacity is " + std::to_string(capacity_));
  }
  const PhysicalType t = type_;
  // put copies sizeof(v) bytes, so each caller must first convert to the element type of the
  // vector. An Int32 passed unwidened to an Int64 vector would fill four of the eight bytes and
  // leave the rest from the earlier value.
  auto store_int = [&](auto v) -> Result<void, std::string> {
    put(pos, v);
    return {};
  };
  switch (value.kind()) {
    case ValueKind::Null:
      // The returned flag can be dropped, as the position was checked above.
      set_null(pos);
      return {};
    case ValueKind::Bool:
      if (t == PhysicalType::Bool)
        return store_int(uint8_t{value.as_bool() ? uint8_t{1} : uint8_t{0}});
      break;
    case ValueKind::Int64: {
      const int64_t v = value.as_int64();
      // Same bits for both types, so -1 in a UInt64 vector reads back as 18446744073709551615.
      if (t == PhysicalType::Int64 || t == PhysicalType::UInt64) return store_int(v);
      // Keeps the low half without a range check: 4294967301, which is 2^32 + 5, is stored as 5.
      if (t == PhysicalType::Int32)
        return store_int(static_cast<int32_t>(static_cast<uint32_t>(v)));
      if (t == PhysicalType::Double) return store_int(static_cast<double>(v));
      break;
    }
    case ValueKind::Int32: {
      const int32_t v = value.as_int32();
      if (t == PhysicalType::Int64) return store_int(int64_t{v});
      // The bits are kept, so -1 reads from a UInt32 vector as 4294967295.
      if (t == PhysicalType::Int32 || t == PhysicalType::UInt32) return store_int(v);
      break;
    }
    case ValueKind::Int16: {
      const int16_t v = value.as_int16();
      if (t == PhysicalType::Int64) return store_int(int64_t{v});
      if (t == PhysicalType::Int32) return store_int(int32_t{v});
      if (t == PhysicalType::Int16 || t == PhysicalType::UInt16) return store_int(v);
      break;
    }
    case ValueKind::Int8: {
      const int8_t v = value.as_int8();
      if (t == PhysicalType::Int64) return store_int(int64_t{v});
      if (t == PhysicalType::Int32) return store_int(int32_t{v});
      if (t == PhysicalType::Int8 || t == PhysicalType::UInt8) return store_int(v);
      break;
    }
    case ValueKind::UInt64:
      // Values from 2^63 up turn negative in an Int64 vector; the largest UInt64 reads back there
      // as -1.
      if (t == PhysicalType::Int64 || t == PhysicalType::UInt64)
        return store_int(value.as_uint64());
      break;
    case ValueKind::UInt32:
      // Zero-extended, so 4294967295 stays positive in the wider type. The braces make the
      // compiler reject a conversion that could lose bits.
      if (t == PhysicalType::Int64) return store_int(int64_t{value.as_uint32()});
      if (t == PhysicalType::UInt32) return store_int(value.as_uint32());
      break;
    case ValueKind::UInt16:
      if (t == PhysicalType::Int64) return store_int(int64_t{value.as_uint16()});
      if (t == PhysicalType::UInt16) return store_int(value.as_uint16());
      break;
    case ValueKind::UInt8:
      if (t == PhysicalType::Int64) return store_int(int64_t{value.as_uint8()});
      if (t == PhysicalType::UInt8) return store_int(value.as_uint8());
      break;
    case ValueKind::Double: {
      const double v = value.as_double();
      if (t == PhysicalType::Int64) return store_int(saturate_double(v));
      if (t == PhysicalType::Double) return store_int(v);
      if (t == PhysicalType::Float) return store_int(static_cast<float>(v));
      break;
    }
    case ValueKind::Float: {
      const float v = value.as_float();
      if (t == PhysicalType::Int64) return store_int(saturate_float(v));
      if (t == PhysicalType::Double) return store_int(static_cast<double>(v));
      if (t == PhysicalType::Float) return store_int(v);
      break;
    }
    case ValueKind::String:
      if (t == PhysicalType::String) {
        // The bytes are kept as given, even if they are not well-formed UTF-8; get_value and
        // to_arrow_array repair them on the way out.
        const std::string& s = value.as_string();
        return store_inline(pos, reinterpret_cast<const uint8_t*>(s.data()), s.size());
      }
      break;
    case ValueKind::Blob:
      if (t == PhysicalType::Blob) {
        const Blob& b = value.as_blob();
        return store_inline(pos, b.data(), b.size());
      }
      break;
    case ValueKind::Int128:
    case ValueKind::UInt128:
      if (t == PhysicalType::Int128) {
        // Signed and unsigned values store the same 16 bytes. Which one they were is known only
        // from the kind set_value notes afterwards.
        const uint128_t bits = value.as_uint128();
        return store_int(bits);
      }
      break;
    case ValueKind::Interval:
      if (t == PhysicalType::Interval) {
        // The microseconds in the 8-byte data slot, months and days beside.
        const Interval iv = value.as_interval();
        // This buffer exists only in Interval vectors, so the type test above has to precede its
        // use. Months take bytes 0 to 3 of the row's eight, days bytes 4 to 7; get_value reads
        // them the same way.
        uint8_t* md = interval_months_days_.get() + pos * 8;
        std::memcpy(md, &iv.months, 4);
        std::memcpy(md + 4, &iv.days, 4);
        return store_int(iv.micros);
      }
      break;
    default:
      // The temporal kinds go into Int64 vectors as their unit counts; no
      // vector holds the other kinds as they are.
      if (value_kind_traits(value.kind()).temporal && t == PhysicalType::Int64) {
        return store_int(value.as_int64());
      }
      break;
  }
  return make_unexpected(set_error(value, t));
}

// Takes the value by copy or move and keeps it. The kind is not matched to the vector type: a Map
// in a List vector is accepted and read back as a Map. A wrong kind is reported before a wrong
// position.
Result<void, std::string> ValueVector::set_nested_value(size_t pos, Value value) {
  const bool nested_kind = value.kind() == ValueKind::List || value.kind() == ValueKind::Map ||
                           value.kind() == ValueKind::Struct;
  const bool nested_type =
      type_ == PhysicalType::List || type_ == PhysicalType::Struct || type_ == PhysicalType::Array;
  if (!nested_kind || !nested_type) return make_unexpected(set_error(value, type_));
  if (pos >= capacity_) {
    return make_unexpected("Cannot set value at position " + std::to_string(pos) +
                           ": vector capacity is " + std::to_string(capacity_));
  }
  // Sized to the full capacity on first use, so every position below the capacity can be indexed
  // from then on, here and in get_value.
  if (nested_.empty()) nested_.resize(capacity_);
  nested_[pos] = std::move(value);
  mark_valid(pos);
  return {};
}

std::optional<Value> ValueVector::get_value(size_t pos) const {
  if (pos >= size_ || validity_[pos] == 0) return std::nullopt;
  const uint8_t* p = data_.get() + pos * width_;
  // The argument only selects the type and its value is overwritten. Copying the bytes avoids
  // reading the byte buffer through a pointer of another type.
  auto load = [p](auto v) {
    std::memcpy(&v, p, sizeof(v));
    return v;
  };
  switch (type_) {
    case PhysicalType::Bool:
      return Value::make_bool(p[0] != 0);
    case PhysicalType::Int64:
      // Null here means that no store noted a kind, as when rows were written through data() or
      // exposed by set_size; such rows read as plain integers.
      if (int64_kind_ != ValueKind::Null && int64_kind_ != ValueKind::Int64) {
        return arrow_vector::temporal_value(int64_kind_, load(int64_t{}));
      }
      return Value::make_int64(load(int64_t{}));
    case PhysicalType::Int32:
      return Value::make_int32(load(int32_t{}));
    case PhysicalType::Int16:
      return Value::make_int16(load(int16_t{}));
    case PhysicalType::Int8:
      return Value::make_int8(load(int8_t{}));
    case PhysicalType::UInt64:
      return Value::make_uint64(load(uint64_t{}));
    case PhysicalType::UInt32:
      return Value::make_uint32(load(uint32_t{}));
    case PhysicalType::UInt16:
      return Value::make_uint16(load(uint16_t{}));
    case PhysicalType::UInt8:
      return Value::make_uint8(load(uint8_t{}));
    case PhysicalType::Double:
      return Value::make_double(load(double{}));
    case PhysicalType::Float:
      return Value::make_float(load(float{}));
    case PhysicalType::String: {
      const std::string_view bytes = slot_bytes(pos);
      std::string out;
      // Repairs a copy; the stored bytes stay unchanged.
      append_utf8_lossy(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      return Value::make_string(std::move(out));
    }
    case PhysicalType::Blob: {
      const auto* bytes = reinterpret_cast<const uint8_t*>(slot_bytes(pos).data());
      return Value::make_blob(Blob(bytes, bytes + slot_bytes(pos).size()));
    }
    case PhysicalType::Int128: {
      uint64_t halves[2];
      std::memcpy(halves, p, 16);
      // The first half in memory is the low one. With all 128 bits set, the row reads as 2^128 - 1
      // if the noted kind is UInt128 and as -1 otherwise.
      const uint128_t bits = (static_cast<uint128_t>(halves[1]) << 64) | halves[0];
      if (int64_kind_ == ValueKind::UInt128) return Value::make_uint128(bits);
      return Value::make_int128(static_cast<int128_t>(bits));
    }
    case PhysicalType::Interval: {
      const uint8_t* md = interval_months_days_.get() + pos * 8;
      Interval iv;
      std::memcpy(&iv.months, md, 4);
      std::memcpy(&iv.days, md + 4, 4);
      std::memcpy(&iv.micros, p, 8);
      return Value::make_interval(iv);
    }
    case PhysicalType::Struct:
    case PhysicalType::List:
    case PhysicalType::Array:
      // A valid row without a nested value reads as an empty struct or an empty list; an Array row
      // without one is absent.
      if (!nested_.empty() && !nested_[pos].is_null()) return nested_[pos];
      if (type_ == PhysicalType::Struct) return Value::make_struct({});
      if (type_ == PhysicalType::List) return Value::make_list({});
      return std::nullopt;
    case PhysicalType::Any:
      return std::nullopt;
  }
  return std::nullopt;
}

// Packs the validity bytes of the first size_ rows into Arrow's bitmap, lowest bit first, and
// always sets `null_count`. Any nonzero byte counts as valid.
std::shared_ptr<arrow::Buffer> ValueVector::validity_bitmap(int64_t* null_count) const {
  const uint8_t* valid = validity_.get();
  int64_t nulls = 0;
  for (size_t i = 0; i < size_; ++i) nulls += valid[i] == 0;
  *null_count = nulls;
  // Arrow takes a missing bitmap to mean that all rows are valid, so a column without nulls, an
  // empty one included, needs no allocation.
  if (nulls == 0) return nullptr;
  auto buffer = arrow::AllocateBitmap(static_cast<int64_t>(size_));
  require_allocated(buffer);
  uint8_t* bits = (*buffer)->mutable_data();
  // Rows are packed in whole groups of eight without a branch per row. Validity bytes 1, 0, 1, 1,
  // 1, 1, 1, 1 give 253: all bits but bit 1.
  const size_t full = size_ / 8;
  for (size_t byte = 0; byte < full; ++byte) {
    const uint8_t* v = valid + byte * 8;
    bits[byte] = static_cast<uint8_t>((v[0] != 0) | (v[1] != 0) << 1 | (v[2] != 0) << 2 |
                                      (v[3] != 0) << 3 | (v[4] != 0) << 4 | (v[5] != 0) << 5 |
                                      (v[6] != 0) << 6 | (v[7] != 0) << 7);
  }
  // With 10 rows, one full byte is done and rows 8 and 9 become bits 0 and 1 of the second byte,
  // its other bits zero.
  if (size_ % 8 != 0) {
    uint8_t last = 0;
    for (size_t i = full * 8; i < size_; ++i)
      last |= static_cast<uint8_t>((valid[i] != 0) << (i % 8));
    bits[full] = last;
  }
  return std::move(buffer).ValueUnsafe();
}

// The bytes are copied without conversion, so `type` must have exactly the element width of this
// vector. Payloads of null rows are copied too and hidden by the bitmap.
std::shared_ptr<arrow::Array> ValueVector::fixed_width_array(
    const std::shared_ptr<arrow::DataType>& type) const {
  auto values = arrow::AllocateBuffer(static_cast<int64_t>(size_ * width_));
  require_allocated(values);
  if (size_ > 0) std::memcpy((*values)->mutable_data(), data_.get(), size_ * width_);
  int64_t null_count = 0;
  // Has to be a statement of its own before Make: it fills null_count, and the order in which call
  // arguments are evaluated is not fixed.
  auto bitmap = validity_bitmap(&null_count);
  return arrow::MakeArray(
      arrow::ArrayData::Make(type, static_cast<int64_t>(size_),
                             {std::move(bitmap), std::move(values).ValueUnsafe()}, null_count));
}

// Slower than copying a buffer, as it builds a Value per row, but it serves where the stored bytes
// are not the array's layout: dates and nested rows. Absent rows go in as default Values to keep
// the row count.
std::shared_ptr<arrow::Array> ValueVector::values_array() const {
  std::vector<Value> rows;
  rows.reserve(size_);
  for (size_t i = 0; i < size_; ++i) {
    std::optional<Value> v = get_value(i);
    rows.push_back(v ? std::move(*v) : Value());
  }
  return arrow_vector::values_to_arrow_array(rows);
}

ArrowColumn ValueVector::to_arrow_array() const {
  const int64_t n_rows = static_cast<int64_t>(size_);
  switch (type_) {
    case PhysicalType::Bool: {
      // This bitmap starts zeroed, so only true rows need a write; null rows stay 0. Indexing
      // data_ by row relies on a Bool element being one byte wide.
      auto values = arrow::AllocateEmptyBitmap(n_rows);
      require_allocated(values);
      uint8_t* bits = (*values)->mutable_data();
      for (size_t i = 0; i < size_; ++i) {
        if (validity_[i] != 0 && data_[i] != 0)
          arrow::bit_util::SetBit(bits, static_cast<int64_t>(i));
      }
      int64_t null_count = 0;
      auto bitmap = validity_bitmap(&null_count);
      return {arrow::MakeArray(arrow::ArrayData::Make(
                  arrow::boolean(), n_rows, {std::move(bitmap), std::move(values).ValueUnsafe()},
                  null_count)),
              type_};
    }
    case PhysicalType::Int64:
      if (int64_kind_ == ValueKind::Date) {
        // Day numbers narrow to Date32's 32 bits.
        return {values_array(), type_};
      }
      // A kind that gets this far passed the temporal_arrow_type test in set_value, so a type
      // exists for it, and its 64-bit payloads can be copied as they are.
      if (int64_kind_ != ValueKind::Null && int64_kind_ != ValueKind::Int64) {
        return {fixed_width_array(arrow_vector::temporal_arrow_type(int64_kind_)), type_};
      }
      return {fixed_width_array(arrow::int64()), type_};
    case PhysicalType::Int32:
      return {fixed_width_array(arrow::int32()), type_};
    case PhysicalType::Int16:
      return {fixed_width_array(arrow::int16()), type_};
    case PhysicalType::Int8:
      return {fixed_width_array(arrow::int8()), type_};
    case PhysicalType::UInt64:
      return {fixed_width_array(arrow::uint64()), type_};
    case PhysicalType::UInt32:
      return {fixed_width_array(arrow::uint32()), type_};
    case PhysicalType::UInt16:
      return {fixed_width_array(arrow::uint16()), type_};
    case PhysicalType::UInt8:
      return {fixed_width_array(arrow::uint8()), type_};
    case PhysicalType::Double:
      return {fixed_width_array(arrow::float64()), type_};
    case PhysicalType::Float:
      return {fixed_width_array(arrow::float32()), type_};
    case PhysicalType::Int128:
      // The 16-byte rows serve as storage in both cases; the noted kind decides only which
      // extension type is put around them.
      return {arrow::ExtensionType::WrapArray(int64_kind_ == ValueKind::UInt128
                                                  ? arrow_vector::uint128_type()
                                                  : arrow_vector::int128_type(),
                                              fixed_width_array(arrow::fixed_size_binary(16))),
              type_};
    case PhysicalType::Interval: {
      // Storage rows of months, days and microseconds (16 bytes each).
      auto values = arrow::AllocateBuffer(static_cast<int64_t>(size_ * 16));
      require_allocated(values);
      uint8_t* out = (*values)->mutable_data();
      for (size_t i = 0; i < size_; ++i) {
        // Joins the two buffers: row 2 fills output bytes 32 to 47, the first eight from bytes 16
        // to 23 of the months and days, the last eight from the same range of the microseconds.
        std::memcpy(out + i * 16, interval_months_days_.get() + i * 8, 8);
        std::memcpy(out + i * 16 + 8, data_.get() + i * 8, 8);
      }
      int64_t null_count = 0;
      auto bitmap = validity_bitmap(&null_count);
      auto storage = arrow::MakeArray(
          arrow::ArrayData::Make(arrow::fixed_size_binary(16), n_rows,
                                 {std::move(bitmap), std::move(values).ValueUnsafe()}, null_count));
      return {arrow::ExtensionType::WrapArray(arrow_vector::interval_type(), storage), type_};
    }
    case PhysicalType::String:
    case PhysicalType::Blob: {
      const bool text = type_ == PhysicalType::String;
      // One offset more than rows, since row i spans off[i] to off[i + 1]. The rows "ab", null,
      // "c" give 0, 2, 2, 3.
      auto offsets = arrow::AllocateBuffer(static_cast<int64_t>((size_ + 1) * sizeof(int32_t)));
      require_allocated(offsets);
      auto* off = reinterpret_cast<int32_t*>((*offsets)->mutable_data());
      // One pass over the slots; the content buffer grows geometrically.
      auto content = arrow::AllocateResizableBuffer(static_cast<int64_t>(size_ * 16 + 64));
      require_allocated(content);
      std::unique_ptr<arrow::ResizableBuffer> bytes = std::move(content).ValueUnsafe();
      int64_t length = 0;
      std::string repaired;
      off[0] = 0;
      for (size_t i = 0; i < size_; ++i) {
        if (validity_[i] != 0) {
          const std::string_view stored = slot_bytes(i);
          const auto* src = reinterpret_cast<const uint8_t*>(stored.data());
          size_t n = stored.size();
          // Only text is checked, and only ill-formed text is copied for repair. The repaired
          // length must replace n before the size is computed, because repair can make the text
          // longer.
          if (text && !is_utf8(src, n)) {
            repaired.clear();
            append_utf8_lossy(repaired, src, n);
            src = reinterpret_cast<const uint8_t*>(repaired.data());
            n = repaired.size();
          }
          const int64_t need = length + static_cast<int64_t>(n);
          // Arrow's 32-bit offsets end at 2 GiB of content; a vector holding
          // more cannot become one array.
          if (need > std::numeric_limits<int32_t>::max()) {
            // The row count is kept but every row is null and the array is Int64, while the paired
            // type still says String or Blob.
            return {arrow_vector::null_int64_array(n_rows), type_};
          }
          if (need > bytes->capacity()) {
            // Doubling keeps the number of reallocations small, and one large row can exceed it:
            // at a capacity of 128, a need of 130 reserves 256 and a need of 1000 reserves 1000.
            require_allocated(bytes->Reserve(std::max<int64_t>(need, bytes->capacity() * 2)));
          }
          // mutable_data is asked anew for each row because Reserve may have moved the buffer.
          std::memcpy(bytes->mutable_data() + length, src, n);
          length = need;
        }
        // Written for null rows as well, which repeat the previous offset and so have length zero.
        off[i + 1] = static_cast<int32_t>(length);
      }
      // Sets the buffer's size to the bytes really used; until here it was the initial estimate,
      // whatever the capacity had grown to.
      require_allocated(bytes->Resize(length, /*shrink_to_fit=*/false));
      int64_t null_count = 0;
      auto bitmap = validity_bitmap(&null_count);
      return {
          arrow::MakeArray(arrow::ArrayData::Make(
              text ? arrow::utf8() : arrow::binary(), n_rows,
              {std::move(bitmap), std::move(offsets).ValueUnsafe(), std::move(bytes)}, null_count)),
          type_};
    }
    case PhysicalType::Struct:
    case PhysicalType::List:
    case PhysicalType::Array:
      return {values_array(), type_};
    // No stored form exists for this type, so the result is an all-null Int64 array of the same
    // row count.
    case PhysicalType::Any:
      break;
  }
  return {arrow_vector::null_int64_array(n_rows), type_};
}

}  // namespace ruvo
