/*
 * Converts a Value to and from a byte string made of a one-byte tag followed by a payload that
 * depends on the tag. Encoding walks the tree depth first with its own stack, so containers are
 * followed directly by their nested values, while decoding recurses and refuses input nested past
 * kMaxNestingDepth. check_encodable applies the same depth limit, plus a length limit, and is a
 * separate call: encode_value itself checks nothing and reports no error. decode_fixed is a
 * shortcut for payloads whose size follows from the tag alone. Writer, Decoder and decode_fixed
 * each spell out the layout, so a change to one kind has to be made in all that handle it.
 */
#include "storage/value_codec.h"

#include <bit>
#include <cstring>
#include <utility>

#include "base/byte_coding.h"
#include "base/json/json_doc.h"
#include "base/utf8.h"

namespace ruvo::storage::value_codec {
namespace {

// --- writing ----------------------------------------------------------------

void put_bytes(std::vector<uint8_t>& out, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}

// Length prefix and then the raw bytes, with no terminator: "abc" takes 4 + 3 = 7 bytes and an
// empty string takes 4. Decoder::chunk reads the same shape back.
void put_text(std::vector<uint8_t>& out, std::string_view s) {
  put_u32(out, s.size());
  put_bytes(out, s.data(), s.size());
}

// Low half first, which is the order Decoder::u128 reads. For 2^64 + 5 the first eight bytes hold
// 5 and the next eight hold 1.
void put_u128(std::vector<uint8_t>& out, uint128_t v) {
  put_le<uint64_t>(out, static_cast<uint64_t>(v));
  put_le<uint64_t>(out, static_cast<uint64_t>(v >> 64));
}

// Writes the tag and every part of the payload that is not a nested value;
// returns the number of nested values that follow (Map: keys and values
// counted apart).
size_t write_head(std::vector<uint8_t>& out, const Value& v) {
  // The tag goes out before the payload for each kind, because the reader picks the payload's
  // layout from it.
  out.push_back(tag_of(v.kind()));
  switch (v.kind()) {
    case ValueKind::Null:
      return 0;
    case ValueKind::Bool:
      out.push_back(v.as_bool() ? 1 : 0);
      return 0;
    // These kinds share one eight-byte payload and differ only in the tag. The cast to unsigned
    // keeps the two's complement bits, so -1 becomes eight 0xff bytes and the reader's cast back
    // to int64_t restores it.
    case ValueKind::Int64:
    case ValueKind::Timestamp:
    case ValueKind::TimestampTz:
    case ValueKind::TimestampNs:
    case ValueKind::TimestampMs:
    case ValueKind::TimestampSec:
    case ValueKind::DTime:
      put_le<uint64_t>(out, static_cast<uint64_t>(v.as_int64()));
      return 0;
    case ValueKind::Int32:
    case ValueKind::Date:
      put_le<uint32_t>(out, static_cast<uint32_t>(v.as_int32()));
      return 0;
    case ValueKind::Int16:
      put_le<uint16_t>(out, static_cast<uint16_t>(v.as_int16()));
      return 0;
    case ValueKind::Int8:
      out.push_back(static_cast<uint8_t>(v.as_int8()));
      return 0;
    case ValueKind::UInt64:
      put_le<uint64_t>(out, v.as_uint64());
      return 0;
    case ValueKind::UInt32:
      put_le<uint32_t>(out, v.as_uint32());
      return 0;
    case ValueKind::UInt16:
      put_le<uint16_t>(out, v.as_uint16());
      return 0;
    case ValueKind::UInt8:
      out.push_back(v.as_uint8());
      return 0;
    case ValueKind::Int128:
      put_u128(out, static_cast<uint128_t>(v.as_int128()));
      return 0;
    case ValueKind::UInt128:
      put_u128(out, v.as_uint128());
      return 0;
    case ValueKind::Double: {
      uint64_t bits;
      double d = v.as_double();
      // Copies the bit pattern instead of converting the number, so a fraction, an infinity or
      // -0.0 goes out as it is held in memory.
      std::memcpy(&bits, &d, sizeof bits);
      put_le<uint64_t>(out, bits);
      return 0;
    }
    case ValueKind::Float: {
      uint32_t bits;
      float f = v.as_float();
      std::memcpy(&bits, &f, sizeof bits);
      put_le<uint32_t>(out, bits);
      return 0;
    }
    case ValueKind::String:
      put_text(out, v.as_string());
      return 0;
    case ValueKind::Blob: {
      const Blob& b = v.as_blob();
      put_u32(out, b.size());
      put_bytes(out, b.data(), b.size());
      return 0;
    }
    case ValueKind::Interval: {
      Interval iv = v.as_interval();
      // Sixteen payload bytes in a fixed order: months, days, then micros. The reader takes them
      // in the same order and casts each back to signed.
      put_le<uint32_t>(out, static_cast<uint32_t>(iv.months));
      put_le<uint32_t>(out, static_cast<uint32_t>(iv.days));
      put_le<uint64_t>(out, static_cast<uint64_t>(iv.micros));
      return 0;
    }
    case ValueKind::InternalID: {
      InternalID id = v.as_internal_id();
      put_le<uint64_t>(out, id.table_id);
      put_le<uint64_t>(out, id.offset);
      return 0;
    }
    // Stored as serialized text, which the decoder has to parse again. The text is built in a
    // temporary first because its length must precede it.
    case ValueKind::Json: {
      std::string text;
      v.as_json().write(text);
      put_text(out, text);
      return 0;
    }
    // The union's tag name belongs to the head. The single nested value follows it without a
    // count, since there is exactly one.
    case ValueKind::Union:
      put_text(out, v.as_union().tag);
      return 1;
    case ValueKind::List:
      put_u32(out, v.as_list().size());
      return v.as_list().size();
    case ValueKind::Map:
      put_u32(out, v.as_map().size());
      // An entry contributes two nested values while the stored count is in entries: a map of 3
      // entries writes 3 and returns 6. An empty container returns 0, so the caller has nothing
      // further to write for it.
      return 2 * v.as_map().size();
    case ValueKind::Struct:
      put_u32(out, v.as_struct().size());
      return v.as_struct().size();
  }
  return 0;
}

// The i-th nested value of a container written by write_head; for a Struct
// the field's name is written first.
const Value& nested_child(std::vector<uint8_t>& out, const Value& v, size_t i) {
  switch (v.kind()) {
    case ValueKind::List:
      return v.as_list()[i];
    case ValueKind::Map: {
      // Keys sit at even indexes and values at odd ones: i = 4 gives the key of entry 2 and i = 5
      // gives its value.
      const MapEntry& e = v.as_map()[i / 2];
      return i % 2 == 0 ? e.key : e.value;
    }
    case ValueKind::Struct: {
      const StructField& f = v.as_struct()[i];
      put_text(out, f.name);
      return f.value;
    }
    // Only a Union can get here, as the other kinds without a case above have no nested values and
    // write_head returns 0 for them.
    default:
      return v.as_union().value;
  }
}

// --- reading ----------------------------------------------------------------

DecodeError eof(std::string message) { return {DecodeErrorKind::EndOfData, std::move(message)}; }

constexpr const char* kEofValue = "unexpected EOF reading value";

// A cursor over borrowed bytes, which must outlive it. Each read checks the bytes left before it
// advances pos_. Running out of input gives EndOfData, while an unknown tag, bad JSON or too much
// nesting gives InvalidData, so callers can tell cut-off input from malformed input.
class Decoder {
 public:
  Decoder(std::span<const uint8_t> bytes, size_t pos)
      : bytes_(bytes), pos_(pos), reserve_budget_(kReserveBytesPerInputByte * bytes.size()) {}
  size_t pos() const { return pos_; }

  // Reads one complete value, calling itself for nested ones; depth is the number of containers
  // around it, 0 at the top. The check on pos_ comes first and also covers a start position beyond
  // the end, which would make the subtraction in remaining() wrap around. The numeric cases must
  // match what tag_of yields for the same kinds.
  Result<Value, DecodeError> value(size_t depth) {
    if (pos_ >= bytes_.size()) return make_unexpected(eof("unexpected EOF reading value tag"));
    const uint8_t tag = bytes_[pos_++];
    switch (tag) {
      case 0:
        return Value::null();
      case 1: {
        if (pos_ >= bytes_.size()) return make_unexpected(eof("eof reading bool"));
        // The writer emits 0 or 1, but any nonzero byte is accepted as true.
        return Value::make_bool(bytes_[pos_++] != 0);
      }
      case 2: {
        RUVO_ASSIGN_OR_RETURN(uint64_t v, le<uint64_t>());
        return Value::make_int64(static_cast<int64_t>(v));
      }
      case 3: {
        RUVO_ASSIGN_OR_RETURN(uint32_t v, le<uint32_t>());
        return Value::make_int32(static_cast<int32_t>(v));
      }
      case 4: {
        RUVO_ASSIGN_OR_RETURN(uint16_t v, le<uint16_t>());
        return Value::make_int16(static_cast<int16_t>(v));
      }
      case 5: {
        if (pos_ >= bytes_.size()) return make_unexpected(eof("eof reading i8"));
        return Value::make_int8(static_cast<int8_t>(bytes_[pos_++]));
      }
      case 6: {
        RUVO_ASSIGN_OR_RETURN(uint64_t v, le<uint64_t>());
        return Value::make_uint64(v);
      }
      case 7: {
        RUVO_ASSIGN_OR_RETURN(uint32_t v, le<uint32_t>());
        return Value::make_uint32(v);
      }
      case 8: {
        RUVO_ASSIGN_OR_RETURN(uint16_t v, le<uint16_t>());
        return Value::make_uint16(v);
      }
      case 9: {
        if (pos_ >= bytes_.size()) return make_unexpected(eof("eof reading u8"));
        return Value::make_uint8(bytes_[pos_++]);
      }
      case 10: {
        RUVO_ASSIGN_OR_RETURN(uint128_t v, u128());
        return Value::make_int128(static_cast<int128_t>(v));
      }
      case 11: {
        RUVO_ASSIGN_OR_RETURN(uint64_t bits, le<uint64_t>());
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return Value::make_double(d);
      }
      case 12: {
        RUVO_ASSIGN_OR_RETURN(uint32_t bits, le<uint32_t>());
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return Value::make_float(f);
      }
      case 13: {
        RUVO_ASSIGN_OR_RETURN(std::string s, text("eof reading string data"));
        return Value::make_string(std::move(s));
      }
      case 14: {
        RUVO_ASSIGN_OR_RETURN(auto raw, chunk("eof reading blob data"));
        // The chunk is a view into the input, so the bytes are copied into a Blob that the value
        // owns. Unlike text they are taken as they are, with no UTF-8 repair.
        return Value::make_blob(Blob(raw.begin(), raw.end()));
      }
      case 15: {
        RUVO_ASSIGN_OR_RETURN(uint32_t v, le<uint32_t>());
        return Value::make_date(static_cast<int32_t>(v));
      }
      case 16: {
        RUVO_ASSIGN_OR_RETURN(uint64_t v, le<uint64_t>());
        return Value::make_timestamp(static_cast<int64_t>(v));
      }
      case 17: {
        RUVO_ASSIGN_OR_RETURN(uint64_t v, le<uint64_t>());
        return Value::make_timestamp_tz(static_cast<int64_t>(v));
      }
      case 18: {
        RUVO_ASSIGN_OR_RETURN(uint64_t v, le<uint64_t>());
        return Value::make_timestamp_ns(static_cast<int64_t>(v));
      }
      case 19: {
        RUVO_ASSIGN_OR_RETURN(uint64_t v, le<uint64_t>());
        return Value::make_timestamp_ms(static_cast<int64_t>(v));
      }
      case 20: {
        RUVO_ASSIGN_OR_RETURN(uint64_t v, le<uint64_t>());
        return Value::make_timestamp_sec(static_cast<int64_t>(v));
      }
      case 21: {
        RUVO_ASSIGN_OR_RETURN(uint32_t months, le<uint32_t>());
        RUVO_ASSIGN_OR_RETURN(uint32_t days, le<uint32_t>());
        RUVO_ASSIGN_OR_RETURN(uint64_t micros, le<uint64_t>());
        return Value::make_interval(Interval{static_cast<int32_t>(months),
                                             static_cast<int32_t>(days),
                                             static_cast<int64_t>(micros)});
      }
      case 22: {
        RUVO_ASSIGN_OR_RETURN(uint64_t table, le<uint64_t>());
        RUVO_ASSIGN_OR_RETURN(uint64_t offset, le<uint64_t>());
        return Value::make_internal_id(InternalID{table, offset});
      }
      case kTagList: {
        // The depth check precedes the count and the recursion, so input that is little more than
        // nested list heads stops with an error at the limit instead of using up the call stack.
        RUVO_TRY(enter(depth));
        RUVO_ASSIGN_OR_RETURN(uint32_t count, le<uint32_t>());
        std::vector<Value> items;
        // One byte is the least an item can take, since a Null is just its tag.
        reserve_for(items, count, 1);
        for (uint32_t i = 0; i < count; ++i) {
          RUVO_ASSIGN_OR_RETURN(Value item, value(depth + 1));
          items.push_back(std::move(item));
        }
        return Value::make_list(std::move(items));
      }
      case kTagMap: {
        RUVO_TRY(enter(depth));
        RUVO_ASSIGN_OR_RETURN(uint32_t count, le<uint32_t>());
        std::vector<MapEntry> entries;
        // Two bytes is the least an entry can take: a key and a value that are both a bare tag.
        reserve_for(entries, count, 2);
        for (uint32_t i = 0; i < count; ++i) {
          RUVO_ASSIGN_OR_RETURN(Value key, value(depth + 1));
          RUVO_ASSIGN_OR_RETURN(Value val, value(depth + 1));
          entries.push_back(MapEntry{std::move(key), std::move(val)});
        }
        return Value::make_map(std::move(entries));
      }
      case kTagStruct: {
        RUVO_TRY(enter(depth));
        RUVO_ASSIGN_OR_RETURN(uint32_t count, le<uint32_t>());
        std::vector<StructField> fields;
        // Five bytes is the least a field can take: four for the length of an empty name and one
        // for the tag of a Null.
        reserve_for(fields, count, 5);
        for (uint32_t i = 0; i < count; ++i) {
          RUVO_ASSIGN_OR_RETURN(std::string name, text("eof reading struct field name"));
          RUVO_ASSIGN_OR_RETURN(Value val, value(depth + 1));
          fields.push_back(StructField{std::move(name), std::move(val)});
        }
        return Value::make_struct(std::move(fields));
      }
      case kTagUInt128: {
        RUVO_ASSIGN_OR_RETURN(uint128_t v, u128());
        return Value::make_uint128(v);
      }
      case kTagJson: {
        RUVO_ASSIGN_OR_RETURN(std::string s, text("eof reading json data"));
        // The text has already been through UTF-8 repair when it is parsed. A parse failure is
        // InvalidData, because the bytes were all present but their content was not usable.
        auto doc = json::parse_document(s);
        if (!doc.ok()) {
          return make_unexpected(DecodeError{DecodeErrorKind::InvalidData,
                                             "invalid json: " + doc.error().to_string()});
        }
        return Value::make_json(std::move(doc).value());
      }
      case kTagDTime: {
        RUVO_ASSIGN_OR_RETURN(uint64_t v, le<uint64_t>());
        return Value::make_dtime(static_cast<int64_t>(v));
      }
      case kTagUnion: {
        RUVO_TRY(enter(depth));
        RUVO_ASSIGN_OR_RETURN(std::string tag_name, text("eof reading union tag"));
        RUVO_ASSIGN_OR_RETURN(Value inner, value(depth + 1));
        return Value::make_union(std::move(tag_name), std::move(inner));
      }
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string message = "unknown value tag: 0x";
        // Two hex digits, high half first: a byte of 171 splits into 10 and 11 and is spelled
        // "ab".
        message += kHex[tag >> 4];
        message += kHex[tag & 15];
        return make_unexpected(DecodeError{DecodeErrorKind::InvalidData, std::move(message)});
      }
    }
  }

 private:
  // Relies on pos_ never exceeding the size, which holds once value() has passed its first check,
  // because the reads advance only over bytes they have found to be there.
  size_t remaining() const { return bytes_.size() - pos_; }

  // Reserves room for the members of a List, Map or Struct ahead of reading
  // them, no more than the remaining bytes can hold (each member takes at
  // least min_member_bytes) and, summed over every nesting level, no more
  // than kReserveBytesPerInputByte per input byte: counts come from the
  // input and may lie. Members beyond the reservation grow the vector as
  // they are read, each paid for by its own bytes.
  template <typename T>
  void reserve_for(std::vector<T>& v, uint32_t count, size_t min_member_bytes) {
    // A Struct that claims 1000000 fields with 20 bytes left is cut to 20 / 5 = 4 here, before the
    // budget is applied.
    size_t n = std::min<size_t>(count, remaining() / min_member_bytes);
    n = std::min(n, reserve_budget_ / sizeof(T));
    // The budget is spent for the whole decode and not given back when a container is finished.
    // With 100 input bytes it starts at 800, so members of 40 bytes could have at most 20 slots
    // reserved across all levels.
    reserve_budget_ -= n * sizeof(T);
    v.reserve(n);
  }

  // Called by containers only, with their own depth. A container at depth kMaxNestingDepth - 1 is
  // accepted and may hold plain values, but not another container.
  Result<void, DecodeError> enter(size_t depth) const {
    if (depth >= kMaxNestingDepth) {
      return make_unexpected(
          DecodeError{DecodeErrorKind::InvalidData,
                      "value nesting deeper than " + std::to_string(kMaxNestingDepth) + " levels"});
    }
    return {};
  }

  template <typename T>
  Result<T, DecodeError> le() {
    if (remaining() < sizeof(T)) return make_unexpected(eof(kEofValue));
    const T v = load_le<T>(bytes_.data() + pos_);
    pos_ += sizeof(T);
    return v;
  }

  Result<uint128_t, DecodeError> u128() {
    RUVO_ASSIGN_OR_RETURN(uint64_t lo, le<uint64_t>());
    RUVO_ASSIGN_OR_RETURN(uint64_t hi, le<uint64_t>());
    return (static_cast<uint128_t>(hi) << 64) | lo;
  }

  // A u32 length and that many bytes.
  Result<std::span<const uint8_t>, DecodeError> chunk(const char* short_message) {
    RUVO_ASSIGN_OR_RETURN(uint32_t len, le<uint32_t>());
    // Compares against the bytes left instead of adding len to pos_, so a huge length cannot
    // overflow the test. After it passes, pos_ + len is at most the input size. A length of zero
    // gives an empty span.
    if (remaining() < len) return make_unexpected(eof(short_message));
    auto out = bytes_.subspan(pos_, len);
    pos_ += len;
    return out;
  }

  // Turns the chunk into an owned string through the lossy UTF-8 append, so stored text that is
  // not valid UTF-8 does not fail the decode but may come back different from the bytes that were
  // stored. Use chunk where exact bytes matter.
  Result<std::string, DecodeError> text(const char* short_message) {
    RUVO_ASSIGN_OR_RETURN(auto raw, chunk(short_message));
    std::string s;
    append_utf8_lossy(s, raw);
    return s;
  }

  static constexpr size_t kReserveBytesPerInputByte = 8;

  std::span<const uint8_t> bytes_;
  size_t pos_;
  size_t reserve_budget_;
};

// The limit is inclusive: with max_length 10, a size of 10 passes and 11 fails. The size is taken
// as 64 bits so that it is compared before being narrowed to the stored u32 length.
Result<void, std::string> check_length(uint64_t size, const char* what, uint64_t max_length) {
  if (size > max_length) {
    return make_unexpected(std::string(what) + " of " + std::to_string(size) +
                           " bytes is too long to store (the limit is " +
                           std::to_string(max_length) + " bytes)");
  }
  return {};
}

// Walks the tree in the order it would be written and returns the first problem found. The limit
// applies to each string, blob, name or count by itself, not to their sum. Recursion here is
// bounded by the depth check below, so a value too deep for the decoder is rejected before the
// walk goes any further.
Result<void, std::string> check_at(const Value& v, size_t depth, uint64_t max_length) {
  switch (v.kind()) {
    case ValueKind::String:
      return check_length(v.as_string().size(), "string", max_length);
    case ValueKind::Blob:
      return check_length(v.as_blob().size(), "blob", max_length);
    case ValueKind::Json: {
      std::string text;
      // The length that counts is that of the serialized text, so the document is written out here
      // just to be measured, by the same call write_head uses.
      v.as_json().write(text);
      return check_length(text.size(), "json text", max_length);
    }
    case ValueKind::List:
    case ValueKind::Map:
    case ValueKind::Struct:
    case ValueKind::Union:
      break;
    default:
      return {};
  }
  // Placed after the plain kinds have returned, so that only containers are held to it. This
  // mirrors Decoder::enter: a plain value at depth kMaxNestingDepth passes, a container there does
  // not.
  if (depth >= kMaxNestingDepth) {
    return make_unexpected("value nesting deeper than " + std::to_string(kMaxNestingDepth) +
                           " levels cannot be stored");
  }
  switch (v.kind()) {
    case ValueKind::List:
      // For containers max_length bounds the number of members, not bytes, because that number is
      // what goes into the u32 count.
      if (v.as_list().size() > max_length)
        return make_unexpected(std::string("list has too many items to store"));
      for (const Value& item : v.as_list()) RUVO_TRY(check_at(item, depth + 1, max_length));
      return {};
    case ValueKind::Map:
      if (v.as_map().size() > max_length)
        return make_unexpected(std::string("map has too many entries to store"));
      for (const MapEntry& e : v.as_map()) {
        RUVO_TRY(check_at(e.key, depth + 1, max_length));
        RUVO_TRY(check_at(e.value, depth + 1, max_length));
      }
      return {};
    case ValueKind::Struct:
      if (v.as_struct().size() > max_length)
        return make_unexpected(std::string("struct has too many fields to store"));
      for (const StructField& f : v.as_struct()) {
        RUVO_TRY(check_length(f.name.size(), "struct field name", max_length));
        RUVO_TRY(check_at(f.value, depth + 1, max_length));
      }
      return {};
    default:
      RUVO_TRY(check_length(v.as_union().tag.size(), "union tag", max_length));
      return check_at(v.as_union().value, depth + 1, max_length);
  }
}

}  // namespace

// Kinds without a case are stored under their own enumerator number, so those numbers are part of
// the stored format. Renumbering them in ValueKind would make existing bytes decode as another
// kind or fail.
uint8_t tag_of(ValueKind kind) {
  switch (kind) {
    case ValueKind::UInt128:
      return kTagUInt128;
    case ValueKind::Json:
      return kTagJson;
    case ValueKind::DTime:
      return kTagDTime;
    case ValueKind::Union:
      return kTagUnion;
    case ValueKind::List:
      return kTagList;
    case ValueKind::Map:
      return kTagMap;
    case ValueKind::Struct:
      return kTagStruct;
    default:
      return static_cast<uint8_t>(kind);
  }
}

void encode_value(std::vector<uint8_t>& out, const Value& value) {
  // Nested values are written with an explicit stack: a value may nest far
  // deeper than the call stack allows.
  struct Frame {
    const Value* value;
    size_t next;
    size_t count;
  };
  std::vector<Frame> stack;
  size_t n = write_head(out, value);
  if (n > 0) stack.push_back({&value, 0, n});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.count) {
      stack.pop_back();
      continue;
    }
    // next is advanced before the push below, which may reallocate the stack and leave top
    // dangling. child refers into the value tree, not the stack, so it stays valid. For the list
    // [7, [8]] this writes the outer head, 7, the inner head and 8, then pops both frames.
    const Value& child = nested_child(out, *top.value, top.next++);
    size_t m = write_head(out, child);
    if (m > 0) stack.push_back({&child, 0, m});
  }
}

// Reads one value starting at pos and moves pos just past it, so values stored back to back can be
// read by repeated calls. On an error pos keeps its old value. Bytes after the value are not
// looked at.
Result<Value, DecodeError> decode_value(std::span<const uint8_t> bytes, size_t& pos) {
  Decoder d(bytes, pos);
  RUVO_ASSIGN_OR_RETURN(Value v, d.value(0));
  pos = d.pos();
  return v;
}

// Decodes a value at the start of bytes without setting up a Decoder for the common kinds. Returns
// false, leaving out untouched, for empty or short input and for tags it does not handle, such as
// strings and containers; false therefore does not mean the bytes are invalid. Extra bytes after
// the payload are ignored.
bool decode_fixed(std::span<const uint8_t> bytes, Value& out) {
  if (bytes.empty()) return false;
  const uint8_t tag = bytes[0];
  const uint8_t* p = bytes.data() + 1;
  const size_t n = bytes.size() - 1;
  // These loads do no bounds check, so each case must compare n, the payload bytes present without
  // the tag, before using them.
  auto u64 = [p](size_t at) { return load_u64(p + at); };
  auto u32 = [p] { return load_u32(p); };
  auto u16 = [p] { return load_u16(p); };
  switch (tag) {
    case 0:
      out = Value::null();
      return true;
    case 1:
      if (n < 1) return false;
      out = Value::make_bool(p[0] != 0);
      return true;
    case 2:
      if (n < 8) return false;
      out = Value::make_int64(static_cast<int64_t>(u64(0)));
      return true;
    case 3:
      if (n < 4) return false;
      out = Value::make_int32(static_cast<int32_t>(u32()));
      return true;
    case 4:
      if (n < 2) return false;
      out = Value::make_int16(static_cast<int16_t>(u16()));
      return true;
    case 5:
      if (n < 1) return false;
      out = Value::make_int8(static_cast<int8_t>(p[0]));
      return true;
    case 6:
      if (n < 8) return false;
      out = Value::make_uint64(u64(0));
      return true;
    case 7:
      if (n < 4) return false;
      out = Value::make_uint32(u32());
      return true;
    case 8:
      if (n < 2) return false;
      out = Value::make_uint16(u16());
      return true;
    case 9:
      if (n < 1) return false;
      out = Value::make_uint8(p[0]);
      return true;
    case 11: {
      if (n < 8) return false;
      double d;
      std::memcpy(&d, p, 8);
      out = Value::make_double(d);
      return true;
    }
    case 12: {
      if (n < 4) return false;
      float f;
      std::memcpy(&f, p, 4);
      out = Value::make_float(f);
      return true;
    }
    case 15:
      if (n < 4) return false;
      out = Value::make_date(static_cast<int32_t>(u32()));
      return true;
    case 16:
      if (n < 8) return false;
      out = Value::make_timestamp(static_cast<int64_t>(u64(0)));
      return true;
    case 17:
      if (n < 8) return false;
      out = Value::make_timestamp_tz(static_cast<int64_t>(u64(0)));
      return true;
    case 18:
      if (n < 8) return false;
      out = Value::make_timestamp_ns(static_cast<int64_t>(u64(0)));
      return true;
    case 19:
      if (n < 8) return false;
      out = Value::make_timestamp_ms(static_cast<int64_t>(u64(0)));
      return true;
    case 20:
      if (n < 8) return false;
      out = Value::make_timestamp_sec(static_cast<int64_t>(u64(0)));
      return true;
    case kTagDTime:
      if (n < 8) return false;
      out = Value::make_dtime(static_cast<int64_t>(u64(0)));
      return true;
    default: {
      // Int128, Interval, InternalID, UInt128 and the variable kinds.
      size_t pos = 0;
      // Only these tags go on to the full decoder, which starts again at the tag and does its own
      // length checks. Others return false before any string or container is built.
      if (tag != 10 && tag != 21 && tag != 22 && tag != kTagUInt128) return false;
      auto v = decode_value(bytes, pos);
      if (!v.ok()) return false;
      out = std::move(v).value();
      return true;
    }
  }
}

// Meant to come before encode_value, which has no way to report failure. The nesting it accepts is
// what decode_value can read back.
Result<void, std::string> check_encodable(const Value& value, uint64_t max_length) {
  return check_at(value, 0, max_length);
}

void append_utf8_lossy(std::string& out, std::span<const uint8_t> bytes) {
  // The ruvo:: prefix is needed: an unqualified call would find only the two-argument function of
  // this namespace, which hides the outer one.
  ruvo::append_utf8_lossy(out, bytes.data(), bytes.size());
}

}  // namespace ruvo::storage::value_codec
