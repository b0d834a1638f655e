/*
 * Turns a Value into a tag byte and payload, and back. Writing goes through write_head, which
 * emits all but the nested values, and encode_value, which walks those with a stack of its own;
 * encode_small and encode_flat write the forms without nesting into room the caller gives, and
 * encode_values tries them first. Reading recurses through Decoder, which moves one cursor over
 * the input and stops at the first error. check_encodable counts depth as the decoder does and has
 * to run before encoding, because the writers themselves refuse nothing.
 */
#include "storage/column/value_codec.h"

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

// Makes room for n more bytes at the end of out; returns where they start.
uint8_t* extend(std::vector<uint8_t>& out, size_t n) {
  // The offset is taken before resize, which may move the buffer; for the same reason the returned
  // pointer holds only until out grows again.
  const size_t at = out.size();
  out.resize(at + n);
  return out.data() + at;
}

// The u32 length and the bytes of s at p; returns their count.
size_t store_text(uint8_t* p, std::string_view s) {
  // The length is cut to 32 bits while all the bytes are copied, so a text longer than kMaxLength
  // would not read back.
  store_u32(p, static_cast<uint32_t>(s.size()));
  if (!s.empty()) std::memcpy(p + 4, s.data(), s.size());
  return 4 + s.size();
}

// `lead` bytes of room, then the u32 length and the bytes of s.
uint8_t* put_text_after(std::vector<uint8_t>& out, size_t lead, std::string_view s) {
  // One resize covers the lead bytes, the length and the text; the caller fills the lead bytes
  // through the returned pointer.
  uint8_t* p = extend(out, lead + 4 + s.size());
  store_text(p + lead, s);
  return p;
}

void put_text(std::vector<uint8_t>& out, std::string_view s) { put_text_after(out, 0, s); }

void put_u128(std::vector<uint8_t>& out, uint128_t v) {
  // Low half first, the order in which Decoder::u128 reads the halves back.
  put_u64(out, static_cast<uint64_t>(v));
  put_u64(out, static_cast<uint64_t>(v >> 64));
}

// Writes the tag and every part of the payload that is not a nested value;
// returns the number of nested values that follow (Map: keys and values
// counted apart).
size_t write_head(std::vector<uint8_t>& out, const Value& v) {
  const ValueKindTraits& t = value_kind_traits(v.kind());
  if (t.payload == ValuePayload::String) {
    // The one lead byte takes the tag: "ab" becomes 7 bytes, the tag, the length 2 in four bytes,
    // then the two letters.
    put_text_after(out, 1, v.as_string())[0] = t.codec_tag;
    return 0;
  }
  uint8_t small[kMaxSmallEncoded];
  // A Null still gives 1 for its tag, so a count of 0 can only mean a kind without a small form.
  if (const size_t n = encode_small(v, small); n > 0) {
    std::memcpy(extend(out, n), small, n);
    return 0;
  }
  out.push_back(t.codec_tag);
  switch (t.payload) {
    case ValuePayload::Int128:
    case ValuePayload::UInt128:
      // Both kinds store the same sixteen bytes; the tag alone tells the decoder whether to cast
      // them back to signed.
      put_u128(out, v.as_uint128());
      return 0;
    case ValuePayload::Blob: {
      const Blob& b = v.as_blob();
      put_u32(out, b.size());
      put_bytes(out, b.data(), b.size());
      return 0;
    }
    case ValuePayload::Interval: {
      Interval iv = v.as_interval();
      // The casts keep the two's complement bits: -1 month is stored as four 0xFF bytes, and the
      // decoder's cast gives -1 again.
      put_u32(out, static_cast<uint32_t>(iv.months));
      put_u32(out, static_cast<uint32_t>(iv.days));
      put_u64(out, static_cast<uint64_t>(iv.micros));
      return 0;
    }
    case ValuePayload::InternalID: {
      InternalID id = v.as_internal_id();
      put_u64(out, id.table_id);
      put_u64(out, id.offset);
      return 0;
    }
    case ValuePayload::Json: {
      std::string text;
      v.as_json().write(text);
      put_text(out, text);
      return 0;
    }
    case ValuePayload::Union:
      // No count is stored, since exactly one nested value follows the tag name.
      put_text(out, v.as_union().tag);
      return 1;
    case ValuePayload::List:
      put_u32(out, v.as_list().size());
      return v.as_list().size();
    case ValuePayload::Map:
      put_u32(out, v.as_map().size());
      // The stored count is of entries, the returned one of values: a map of 3 entries stores 3
      // and returns 6.
      return 2 * v.as_map().size();
    case ValuePayload::Struct:
      put_u32(out, v.as_struct().size());
      return v.as_struct().size();
    default:  // the small forms and String, written above
      return 0;
  }
}

// The i-th nested value of a container written by write_head; for a Struct
// the field's name is written first.
const Value& nested_child(std::vector<uint8_t>& out, const Value& v, size_t i) {
  // Since a Struct's field name goes to out here, encode_value must ask for each i once, in rising
  // order, and write the child's head straight after.
  switch (v.kind()) {
    case ValueKind::List:
      return v.as_list()[i];
    case ValueKind::Map: {
      // Keys sit at even i and values at odd i: i = 5 is the value of entry 2.
      const MapEntry& e = v.as_map()[i / 2];
      return i % 2 == 0 ? e.key : e.value;
    }
    case ValueKind::Struct: {
      const StructField& f = v.as_struct()[i];
      put_text(out, f.name);
      return f.value;
    }
    default:
      // Union is the one other kind for which write_head returns a count above 0.
      return v.as_union().value;
  }
}

// --- reading ----------------------------------------------------------------

DecodeError eof(std::string message) { return {DecodeErrorKind::EndOfData, std::move(message)}; }

// The high four bits pick the first digit and the low four the second, so tag 30 is reported as
// 0x1e.
DecodeError unknown_tag(uint8_t tag) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string message = "unknown value tag: 0x";
  message += kHex[tag >> 4];
  message += kHex[tag & 15];
  return {DecodeErrorKind::InvalidData, std::move(message)};
}

constexpr const char* kEofValue = "unexpected EOF reading value";

// Reads one value, nested ones included, from a cursor that moves only after the bytes it passes
// have been checked to exist. A start at or past the end is answered by the first test in value(),
// before remaining() could wrap round.
class Decoder {
 public:
  Decoder(std::span<const uint8_t> bytes, size_t pos)
      : bytes_(bytes), pos_(pos), reserve_budget_(kReserveBytesPerInputByte * bytes.size()) {}
  size_t pos() const { return pos_; }

  // depth is the number of containers around this value, 0 for the outermost; nested calls pass
  // depth + 1, and enter puts an end to the recursion.
  Result<Value, DecodeError> value(size_t depth) {
    if (pos_ >= bytes_.size()) return make_unexpected(eof("unexpected EOF reading value tag"));
    const uint8_t tag = bytes_[pos_++];
    const std::optional<ValueKind> kind = value_kind_of_codec_tag(tag);
    if (!kind) return make_unexpected(unknown_tag(tag));
    const ValueKindTraits& t = value_kind_traits(*kind);
    switch (t.payload) {
      case ValuePayload::None:
        return Value::null();
      case ValuePayload::Bool: {
        if (pos_ >= bytes_.size()) return make_unexpected(eof("eof reading bool"));
        // Any byte but 0 reads as true, although the encoder writes only 0 and 1.
        return Value::make_bool(bytes_[pos_++] != 0);
      }
      case ValuePayload::Int: {
        // This test only gives the one-byte kinds a message of their own; le_n checks the length
        // again for all widths.
        if (t.width == 1 && pos_ >= bytes_.size()) return make_unexpected(eof("eof reading i8"));
        RUVO_ASSIGN_OR_RETURN(uint64_t raw, le_n(t.width));
        // The raw bytes arrive zero-extended, so the sign has to be spread from the top bit of the
        // stored width: 0xFF at width 1 becomes -1, not 255.
        return Value::from_int_payload(*kind, sign_extend(raw, t.width));
      }
      case ValuePayload::UInt: {
        if (t.width == 1 && pos_ >= bytes_.size()) return make_unexpected(eof("eof reading u8"));
        RUVO_ASSIGN_OR_RETURN(uint64_t raw, le_n(t.width));
        return Value::from_uint_payload(*kind, raw);
      }
      case ValuePayload::Int128: {
        RUVO_ASSIGN_OR_RETURN(uint128_t v, u128());
        return Value::make_int128(static_cast<int128_t>(v));
      }
      case ValuePayload::UInt128: {
        RUVO_ASSIGN_OR_RETURN(uint128_t v, u128());
        return Value::make_uint128(v);
      }
      case ValuePayload::Double: {
        RUVO_ASSIGN_OR_RETURN(uint64_t bits, le<uint64_t>());
        return Value::make_double(std::bit_cast<double>(bits));
      }
      case ValuePayload::Float: {
        RUVO_ASSIGN_OR_RETURN(uint32_t bits, le<uint32_t>());
        return Value::make_float(std::bit_cast<float>(bits));
      }
      case ValuePayload::String: {
        RUVO_ASSIGN_OR_RETURN(std::string s, text("eof reading string data"));
        return Value::make_string(std::move(s));
      }
      case ValuePayload::Blob: {
        RUVO_ASSIGN_OR_RETURN(auto raw, chunk("eof reading blob data"));
        return Value::make_blob(Blob(raw.begin(), raw.end()));
      }
      case ValuePayload::Interval: {
        RUVO_ASSIGN_OR_RETURN(uint32_t months, le<uint32_t>());
        RUVO_ASSIGN_OR_RETURN(uint32_t days, le<uint32_t>());
        RUVO_ASSIGN_OR_RETURN(uint64_t micros, le<uint64_t>());
        return Value::make_interval(Interval{static_cast<int32_t>(months),
                                             static_cast<int32_t>(days),
                                             static_cast<int64_t>(micros)});
      }
      case ValuePayload::InternalID: {
        RUVO_ASSIGN_OR_RETURN(uint64_t table, le<uint64_t>());
        RUVO_ASSIGN_OR_RETURN(uint64_t offset, le<uint64_t>());
        return Value::make_internal_id(InternalID{table, offset});
      }
      case ValuePayload::List: {
        // The depth is checked before any member is read, so a container nested too deep is
        // refused without a further recursive call.
        RUVO_TRY(enter(depth));
        RUVO_ASSIGN_OR_RETURN(uint32_t count, le<uint32_t>());
        std::vector<Value> items;
        // The shortest member is one byte, the lone tag of a Null.
        reserve_for(items, count, 1);
        for (uint32_t i = 0; i < count; ++i) {
          RUVO_ASSIGN_OR_RETURN(Value item, value(depth + 1));
          items.push_back(std::move(item));
        }
        return Value::make_list(std::move(items));
      }
      case ValuePayload::Map: {
        RUVO_TRY(enter(depth));
        RUVO_ASSIGN_OR_RETURN(uint32_t count, le<uint32_t>());
        std::vector<MapEntry> entries;
        // An entry takes at least two bytes, a tag for the key and one for the value.
        reserve_for(entries, count, 2);
        for (uint32_t i = 0; i < count; ++i) {
          RUVO_ASSIGN_OR_RETURN(Value key, value(depth + 1));
          RUVO_ASSIGN_OR_RETURN(Value val, value(depth + 1));
          entries.push_back(MapEntry{std::move(key), std::move(val)});
        }
        return Value::make_map(std::move(entries));
      }
      case ValuePayload::Struct: {
        RUVO_TRY(enter(depth));
        RUVO_ASSIGN_OR_RETURN(uint32_t count, le<uint32_t>());
        std::vector<StructField> fields;
        // A field takes at least five bytes: the u32 length of an empty name and the tag of its
        // value.
        reserve_for(fields, count, 5);
        for (uint32_t i = 0; i < count; ++i) {
          RUVO_ASSIGN_OR_RETURN(std::string name, text("eof reading struct field name"));
          RUVO_ASSIGN_OR_RETURN(Value val, value(depth + 1));
          fields.push_back(StructField{std::move(name), std::move(val)});
        }
        return Value::make_struct(std::move(fields));
      }
      case ValuePayload::Json: {
        RUVO_ASSIGN_OR_RETURN(std::string s, text("eof reading json data"));
        // The whole text is present by now, so a parse failure is reported as InvalidData and not
        // as EndOfData.
        auto doc = json::parse_document(s);
        if (!doc.ok()) {
          return make_unexpected(DecodeError{DecodeErrorKind::InvalidData,
                                             "invalid json: " + doc.error().to_string()});
        }
        return Value::make_json(std::move(doc).value());
      }
      case ValuePayload::Union: {
        // A Union holds a single value but counts as a level all the same, because reading it
        // recurses like any container.
        RUVO_TRY(enter(depth));
        RUVO_ASSIGN_OR_RETURN(std::string tag_name, text("eof reading union tag"));
        RUVO_ASSIGN_OR_RETURN(Value inner, value(depth + 1));
        return Value::make_union(std::move(tag_name), std::move(inner));
      }
    }
    // Each case above returns, so only a payload kind without a case gets here.
    return make_unexpected(unknown_tag(tag));
  }

 private:
  // Relies on pos_ being at most bytes_.size(); otherwise the unsigned subtraction would wrap to a
  // huge number.
  size_t remaining() const { return bytes_.size() - pos_; }

  // Reserves room for the members of a List, Map or Struct ahead of reading
  // them, no more than the remaining bytes can hold (each member takes at
  // least min_member_bytes) and, summed over every nesting level, no more
  // than kReserveBytesPerInputByte per input byte: counts come from the
  // input and may lie. Members beyond the reservation grow the vector as
  // they are read, each paid for by its own bytes.
  template <typename T>
  void reserve_for(std::vector<T>& v, uint32_t count, size_t min_member_bytes) {
    // A count of 4 billion with 100 bytes left and one byte per member comes down to 100. If the
    // whole input were those 100 bytes, the budget would be 800 bytes, so members of 40 bytes
    // would be cut further, to 20.
    size_t n = std::min<size_t>(count, remaining() / min_member_bytes);
    n = std::min(n, reserve_budget_ / sizeof(T));
    // Cannot go below zero, as n was just limited to what the budget holds. Nothing is given back
    // when a container is finished, which is what bounds the sum over all levels.
    reserve_budget_ -= n * sizeof(T);
    v.reserve(n);
  }

  // Containers at depths 0 to 255 pass, making 256 levels; a member at depth 256 may still be a
  // plain value but not another container.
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
    // Checked before the load, so nothing past the end is read and the cursor stays put on
    // failure.
    if (remaining() < sizeof(T)) return make_unexpected(eof(kEofValue));
    const T v = load_le<T>(bytes_.data() + pos_);
    pos_ += sizeof(T);
    return v;
  }

  // n (1 to 8) little-endian bytes.
  Result<uint64_t, DecodeError> le_n(size_t n) {
    if (remaining() < n) return make_unexpected(eof(kEofValue));
    const uint64_t v = load_le_n(bytes_.data() + pos_, n);
    pos_ += n;
    return v;
  }

  Result<uint128_t, DecodeError> u128() {
    // Low half first, matching put_u128.
    RUVO_ASSIGN_OR_RETURN(uint64_t lo, le<uint64_t>());
    RUVO_ASSIGN_OR_RETURN(uint64_t hi, le<uint64_t>());
    return (static_cast<uint128_t>(hi) << 64) | lo;
  }

  // A u32 length and that many bytes.
  Result<std::span<const uint8_t>, DecodeError> chunk(const char* short_message) {
    // The result is a view into the input, not a copy, so callers copy what they keep.
    RUVO_ASSIGN_OR_RETURN(uint32_t len, le<uint32_t>());
    // Comparing with what remains, rather than adding len to pos_, leaves no sum that could
    // overflow.
    if (remaining() < len) return make_unexpected(eof(short_message));
    auto out = bytes_.subspan(pos_, len);
    pos_ += len;
    return out;
  }

  Result<std::string, DecodeError> text(const char* short_message) {
    RUVO_ASSIGN_OR_RETURN(auto raw, chunk(short_message));
    std::string s;
    // Ill-formed bytes are replaced, not refused, so the text may differ from the stored bytes and
    // be longer: a lone 0xFF becomes the three bytes of U+FFFD.
    append_utf8_lossy(s, raw);
    return s;
  }

  static constexpr size_t kReserveBytesPerInputByte = 8;

  // Not owned; the caller's bytes must outlive the decoder.
  std::span<const uint8_t> bytes_;
  size_t pos_;
  // Bytes that reserve_for may still set aside, shared by all nesting levels of this decoder.
  size_t reserve_budget_;
};

// A size equal to max_length passes, since 0xFFFFFFFF still fits the u32 length field.
Result<void, std::string> check_length(uint64_t size, const char* what, uint64_t max_length) {
  if (size > max_length) {
    return make_unexpected(std::string(what) + " of " + std::to_string(size) +
                           " bytes is too long to store (the limit is " +
                           std::to_string(max_length) + " bytes)");
  }
  return {};
}

// Plain values are settled in the first switch; only containers go on to the depth test and the
// walk over their members. The first error found ends the walk.
Result<void, std::string> check_at(const Value& v, size_t depth, uint64_t max_length) {
  switch (v.kind()) {
    case ValueKind::String:
      return check_length(v.as_string().size(), "string", max_length);
    case ValueKind::Blob:
      return check_length(v.as_blob().size(), "blob", max_length);
    case ValueKind::Json: {
      // The limit applies to the written text, which is what the encoder stores, so the text is
      // made here just to be measured.
      std::string text;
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
  // The same test, on the same count of depth, as Decoder::enter. Coming before the members are
  // visited, it also bounds the recursion of this function.
  if (depth >= kMaxNestingDepth) {
    return make_unexpected("value nesting deeper than " + std::to_string(kMaxNestingDepth) +
                           " levels cannot be stored");
  }
  switch (v.kind()) {
    case ValueKind::List:
      if (v.as_list().size() > max_length)
        return make_unexpected(std::string("list has too many items to store"));
      for (const Value& item : v.as_list()) RUVO_TRY(check_at(item, depth + 1, max_length));
      return {};
    case ValueKind::Map:
      if (v.as_map().size() > max_length)
        return make_unexpected(std::string("map has too many entries to store"));
      for (const MapEntry& e : v.as_map()) {
        // A key may itself be a container, so it is checked as deeply as the value.
        RUVO_TRY(check_at(e.key, depth + 1, max_length));
        RUVO_TRY(check_at(e.value, depth + 1, max_length));
      }
      return {};
    case ValueKind::Struct:
      if (v.as_struct().size() > max_length)
        return make_unexpected(std::string("struct has too many fields to store"));
      for (const StructField& f : v.as_struct()) {
        // Field names are not Values, so the recursive call would not see them.
        RUVO_TRY(check_length(f.name.size(), "struct field name", max_length));
        RUVO_TRY(check_at(f.value, depth + 1, max_length));
      }
      return {};
    default:
      // Only Union is left here, the other kinds having returned or been handled above.
      RUVO_TRY(check_length(v.as_union().tag.size(), "union tag", max_length));
      return check_at(v.as_union().value, depth + 1, max_length);
  }
}

}  // namespace

uint8_t tag_of(ValueKind kind) { return value_kind_traits(kind).codec_tag; }

// Each kind is first reduced to a 64-bit payload and a width, then the low `width` bytes are
// written. Null keeps width 0 and comes out as its tag alone, with a count of 1.
size_t encode_small(const Value& value, uint8_t (&out)[kMaxSmallEncoded]) {
  const ValueKindTraits& t = value_kind_traits(value.kind());
  uint64_t payload = 0;
  size_t width = 0;
  switch (t.payload) {
    case ValuePayload::None:
      break;
    case ValuePayload::Bool:
      payload = value.as_bool() ? 1 : 0;
      width = 1;
      break;
    case ValuePayload::Int:
      // The cast keeps the low bytes of a negative number: -2 at width 2 is written as FE FF, and
      // sign_extend restores it on reading.
      payload = static_cast<uint64_t>(value.as_int64());
      width = t.width;
      break;
    case ValuePayload::UInt:
      payload = value.as_uint64();
      width = t.width;
      break;
    case ValuePayload::Double:
      // The bits are copied, not converted, so negative zero keeps its sign.
      payload = std::bit_cast<uint64_t>(value.as_double());
      width = 8;
      break;
    case ValuePayload::Float:
      payload = std::bit_cast<uint32_t>(value.as_float());
      width = 4;
      break;
    default:
      // Leaves before out is touched, as callers take 0 to mean that nothing was written.
      return 0;
  }
  out[0] = t.codec_tag;
  if (width == 8) {
    store_u64(out + 1, payload);
  } else if (width == 4) {
    store_u32(out + 1, static_cast<uint32_t>(payload));
  } else {
    // Takes the remaining widths, 0 included, lowest byte first: 0x1234 at width 2 becomes 34 12.
    for (size_t i = 0; i < width; ++i) out[1 + i] = static_cast<uint8_t>(payload >> (8 * i));
  }
  return 1 + width;
}

size_t encode_flat(const Value& value, std::span<uint8_t> room) {
  const ValueKindTraits& t = value_kind_traits(value.kind());
  if (t.payload == ValuePayload::String) {
    const std::string& text = value.as_string();
    // Longer than a u32 counts is longer than any room.
    if (room.size() < 5 || text.size() > room.size() - 5) return 0;
    // The test above has made sure that 5 bytes and the text fit: "abc" needs a room of 8.
    room[0] = t.codec_tag;
    return 1 + store_text(room.data() + 1, text);
  }
  // encode_small wants a full nine-byte array, while room may be shorter and still enough, as one
  // byte is for a Null; hence the detour through a local buffer.
  uint8_t small[kMaxSmallEncoded];
  const size_t length = encode_small(value, small);
  // A kind without a small form has length 0, which passes this test, copies nothing and is
  // returned as 0.
  if (length > room.size()) return 0;
  std::memcpy(room.data(), small, length);
  return length;
}

void encode_values(std::vector<uint8_t>& out, std::span<const Value* const> values) {
  // Room for each value's flat form (a text's bytes, or the most a small
  // value takes), made once; a value without a flat form sends them all
  // the long way.
  const size_t start = out.size();
  // An upper bound, not the exact size: "abc" counts 8 and is written in 8, but a Null counts 9
  // and takes 1.
  size_t room = 0;
  for (const Value* value : values) {
    room += value_payload(value->kind()) == ValuePayload::String ? 5 + value->as_string().size()
                                                                 : kMaxSmallEncoded;
  }
  out.resize(start + room);
  size_t at = start;
  for (const Value* value : values) {
    const size_t length = encode_flat(*value, std::span<uint8_t>(out.data() + at, out.size() - at));
    // Every text or small value was counted with enough room, so 0 here means a kind without a
    // flat form and not a lack of space.
    if (length == 0) {
      // Drops what this call has written so far but keeps the bytes that were in out before, then
      // starts again from the first value so that the order holds.
      out.resize(start);
      for (const Value* v : values) encode_value(out, *v);
      return;
    }
    at += length;
  }
  // Cuts off the room that small values shorter than nine bytes left over.
  out.resize(at);
}

void encode_value(std::vector<uint8_t>& out, const Value& value) {
  // Nested values are written with an explicit stack: a value may nest far
  // deeper than the call stack allows.
  struct Frame {
    // The container being written; it points into the caller's value, which must stay unchanged
    // until the call ends.
    const Value* value;
    // Index of the next nested value to write, out of count as write_head gave it.
    size_t next;
    size_t count;
  };
  const size_t n = write_head(out, value);
  // Plain values and empty containers end here, without the stack being allocated.
  if (n == 0) return;
  std::vector<Frame> stack;
  stack.push_back({&value, 0, n});
  while (!stack.empty()) {
    // This reference dies when push_back below makes the stack grow, so it must not be used after
    // that.
    Frame& top = stack.back();
    if (top.next == top.count) {
      stack.pop_back();
      continue;
    }
    // next is advanced before the push for that reason. Going down into a child before its next
    // sibling gives the order the decoder reads: for [[1], 2] the outer head, the inner head, 1,
    // then 2.
    const Value& child = nested_child(out, *top.value, top.next++);
    size_t m = write_head(out, child);
    // child refers into the value tree and not into the stack, so its address stays good as the
    // stack grows.
    if (m > 0) stack.push_back({&child, 0, m});
  }
}

Result<Value, DecodeError> decode_value(std::span<const uint8_t> bytes, size_t& pos) {
  Decoder d(bytes, pos);
  RUVO_ASSIGN_OR_RETURN(Value v, d.value(0));
  // Reached on success only, so the caller's pos is left as it was when decoding fails.
  pos = d.pos();
  return v;
}

size_t decode_fixed(std::span<const uint8_t> bytes, Value& out) {
  if (bytes.empty()) return 0;
  const std::optional<ValueKind> kind = value_kind_of_codec_tag(bytes[0]);
  if (!kind) return 0;
  const ValueKindTraits& t = value_kind_traits(*kind);
  // A fixed-width form is its tag and `width` payload bytes.
  const size_t taken = 1 + size_t{t.width};
  // Covers the loads in the cases below, which do no bounds checks of their own. For a variable
  // kind the outcome does not matter, as both ways lead to 0.
  if (bytes.size() < taken) return 0;
  const uint8_t* p = bytes.data() + 1;
  switch (t.payload) {
    case ValuePayload::None:
      out = Value::null();
      return taken;
    case ValuePayload::Bool:
      out = Value::make_bool(p[0] != 0);
      return taken;
    case ValuePayload::Int:
      out = Value::from_int_payload(*kind, sign_extend(load_le_n(p, t.width), t.width));
      return taken;
    case ValuePayload::UInt:
      out = Value::from_uint_payload(*kind, load_le_n(p, t.width));
      return taken;
    case ValuePayload::Double:
      out = Value::make_double(std::bit_cast<double>(load_u64(p)));
      return taken;
    case ValuePayload::Float:
      out = Value::make_float(std::bit_cast<float>(load_u32(p)));
      return taken;
    case ValuePayload::Int128:
    case ValuePayload::UInt128:
    case ValuePayload::Interval:
    case ValuePayload::InternalID: {
      // The wide kinds go through the general decoder from position 0, so the position it ends at
      // is also the number of bytes taken.
      size_t pos = 0;
      auto v = decode_value(bytes, pos);
      if (!v.ok()) return 0;
      out = std::move(v).value();
      return pos;
    }
    default:
      return 0;  // the variable kinds
  }
}

Result<void, std::string> check_encodable(const Value& value, uint64_t max_length) {
  // Starts at depth 0, as decode_value does, so both count the same levels.
  return check_at(value, 0, max_length);
}

void append_utf8_lossy(std::string& out, std::span<const uint8_t> bytes) {
  // The name must be qualified: the function of the same name in this namespace hides the one in
  // ruvo.
  ruvo::append_utf8_lossy(out, bytes.data(), bytes.size());
}

std::vector<Value> decode_values(std::span<const uint8_t> bytes, size_t count) {
  std::vector<Value> out;
  // Empty bytes give an empty list here, not `count` Nulls, unlike bytes that run out later on.
  if (bytes.empty() || count == 0) return out;
  out.reserve(count);
  size_t pos = 0;
  // Once set it stays set: where a broken value ends is unknown, so no later value could be found.
  // With a count of 5 and the third value damaged, the result is two values and three Nulls.
  bool failed = false;
  while (out.size() < count) {
    if (failed || pos >= bytes.size()) {
      out.emplace_back();
      continue;
    }
    auto value = decode_value(bytes, pos);
    failed = !value.ok();
    out.push_back(failed ? Value() : std::move(value).value());
  }
  return out;
}

}  // namespace ruvo::storage::value_codec
