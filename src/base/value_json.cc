/*
 * Turns values into JSON text and back. Apart from Null, which is a bare string, a value becomes
 * an object with one member, named after its kind and holding the payload. Writing appends to the
 * caller's string: a walk over the value hands each part to EncodeVisitor, which writes leaves
 * whole and nested kinds as an opening, separators and a closing. Reading goes back and forth
 * between read_value, which picks the kind from the name, and read_payload, which parses what that
 * kind needs; the first error ends the read and is returned. Both directions find names by kind
 * tag, so name order and ValueKind must stay in step. The Exact float form carries infinities and
 * NaN bits through a round trip when both sides are given it.
 */
#include "base/value_json.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/value_walk.h"

namespace ruvo::value_json {
namespace {

using json::JsonError;
using json::Reader;
template <typename T>
using R = Result<T, JsonError>;

// The kind names in tag order, as the reader matches variants against them.
constexpr const auto& kind_names() { return kValueKinds.names(); }

// `{"Kind":` for every kind.
const std::array<std::string, kNumValueKinds>& object_prefixes() {
  // Built once, on first use, and then shared by every call; initialization of a function-local
  // static is thread-safe. The index is the kind's tag, so a lookup needs just a cast of the
  // ValueKind.
  static const std::array<std::string, kNumValueKinds> prefixes = [] {
    std::array<std::string, kNumValueKinds> p;
    for (size_t i = 0; i < kNumValueKinds; ++i) {
      p[i] = "{\"" + std::string(kind_names()[i]) + "\":";
    }
    return p;
  }();
  return prefixes;
}

// --- writing ------------------------------------------------------------------

// The exact form's text of a non-finite float whose bits are `bits`
// (`digits` hexadecimal digits wide).
void append_non_finite(std::string& out, bool is_nan, bool negative, uint64_t bits, int digits) {
  // An infinity has no bits to keep beyond its sign. For a NaN `negative` is ignored, because the
  // sign bit is already part of the hexadecimal digits.
  if (!is_nan) {
    out.append(negative ? "\"-inf\"" : "\"inf\"");
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.append("\"nan:");
  // Goes from the highest digit down and keeps leading zeros, so the width is fixed and the reader
  // can check it. The float bits 0x7fc00000 with 8 digits start with a shift by 28, giving 7, then
  // by 24, giving f, and end as "nan:7fc00000".
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(bits >> (4 * i)) & 0xF]);
  out.push_back('"');
}

void append_f64(std::string& out, double x, FloatForm form) {
  // The two forms differ just for infinities and NaN; finite numbers take the same path in both.
  if (form == FloatForm::Exact && !std::isfinite(x)) {
    append_non_finite(out, std::isnan(x), std::signbit(x), std::bit_cast<uint64_t>(x), 16);
  } else {
    json::append_json_f64(out, x);
  }
}

void append_f32(std::string& out, float x, FloatForm form) {
  if (form == FloatForm::Exact && !std::isfinite(x)) {
    // The cast goes through uint32_t, so the value widens with zero upper bits and 8 digits hold
    // all of it.
    append_non_finite(out, std::isnan(x), std::signbit(x), std::bit_cast<uint32_t>(x), 8);
  } else {
    json::append_json_f32(out, x);
  }
}

// Writes a value that holds no other values. EncodeVisitor sends nested kinds elsewhere, so the
// default case of the switch has nothing to write for them.
void encode_leaf(const Value& v, std::string& out, FloatForm form) {
  const ValueKind k = v.kind();
  // Null has no payload and so no object around it; returning here also skips the closing brace at
  // the end, which belongs to the prefix written below.
  if (k == ValueKind::Null) {
    out.append("\"Null\"");
    return;
  }
  out.append(object_prefixes()[static_cast<size_t>(k)]);
  switch (value_payload(k)) {
    case ValuePayload::Bool:
      out.append(v.as_bool() ? "true" : "false");
      break;
    case ValuePayload::Int:
      // as_int64 works for every kind stored as Int, the narrow integers, dates and timestamps
      // included, since they share one int64_t payload. The kind name in the prefix is what tells
      // them apart when read back.
      json::append_json_i64(out, v.as_int64());
      break;
    case ValuePayload::UInt:
      json::append_json_u64(out, v.as_uint64());
      break;
    case ValuePayload::Int128:
      // Written as bare decimal digits, not as a string, so the number may be larger than a 64-bit
      // JSON reader can hold.
      append_int128(out, v.as_int128());
      break;
    case ValuePayload::UInt128:
      append_uint128(out, v.as_uint128());
      break;
    case ValuePayload::Double:
      append_f64(out, v.as_double(), form);
      break;
    case ValuePayload::Float:
      append_f32(out, v.as_float(), form);
      break;
    case ValuePayload::String:
      json::append_json_string(out, v.as_string());
      break;
    // Bytes become an array of numbers: the bytes 1 and 255 give [1,255], and an empty blob gives
    // [].
    case ValuePayload::Blob: {
      out.push_back('[');
      bool first = true;
      for (uint8_t b : v.as_blob()) {
        if (!first) out.push_back(',');
        first = false;
        json::append_json_u64(out, b);
      }
      out.push_back(']');
      break;
    }
    case ValuePayload::Interval: {
      const Interval iv = v.as_interval();
      out.append("{\"months\":");
      json::append_json_i64(out, iv.months);
      out.append(",\"days\":");
      json::append_json_i64(out, iv.days);
      out.append(",\"micros\":");
      json::append_json_i64(out, iv.micros);
      out.push_back('}');
      break;
    }
    case ValuePayload::InternalID: {
      const InternalID id = v.as_internal_id();
      out.append("{\"table_id\":");
      json::append_json_u64(out, id.table_id);
      out.append(",\"offset\":");
      json::append_json_u64(out, id.offset);
      out.push_back('}');
      break;
    }
    case ValuePayload::Json:
      // The document is embedded as JSON itself, not as a quoted string, so the reader takes it
      // back with read_document.
      v.as_json().write(out);
      break;
    default:
      break;
  }
  out.push_back('}');
}

// Starts a nested value; encode_close must follow once its children are written. A union's tag is
// the first element of its array, so the comma after it is written here and encode_before_slot
// adds nothing for the single child.
void encode_open(const Value& v, std::string& out) {
  out.append(object_prefixes()[static_cast<size_t>(v.kind())]);
  out.push_back('[');
  if (v.kind() == ValueKind::Union) {
    json::append_json_string(out, v.as_union().tag);
    out.push_back(',');
  }
}

// Writes what stands between the children, called before child `i`. A map's keys have even slots
// and its values odd ones. Two pairs give "[" k0 "," v0 "],[" k1 "," v1, where "],[" ends one pair
// and starts the next; the last pair is left open for encode_close. A struct has one slot per
// field, and its name is written here because it is not a Value the walk would visit.
void encode_before_slot(const Value& v, size_t i, std::string& out) {
  switch (v.kind()) {
    case ValueKind::List:
      if (i > 0) out.push_back(',');
      break;
    case ValueKind::Map:
      if (i & 1) {
        out.push_back(',');
      } else {
        out.append(i > 0 ? "],[" : "[");
      }
      break;
    case ValueKind::Struct:
      out.append(i > 0 ? "],[" : "[");
      json::append_json_string(out, v.as_struct()[i].name);
      out.push_back(',');
      break;
    default:
      break;
  }
}

void encode_close(const Value& v, std::string& out) {
  const bool paired = v.kind() == ValueKind::Map || v.kind() == ValueKind::Struct;
  // With children, the last pair's bracket is still open and needs one more "]". An empty map or
  // struct never opened a pair, so "]}" closes just the outer array and the object.
  out.append(paired && value_walk::slot_count(v) > 0 ? "]]}" : "]}");
}

// Connects the walk to the functions above. It holds `out` by reference, so the string must
// outlive the walk.
struct EncodeVisitor : value_walk::ValueVisitor {
  std::string& out;
  FloatForm form;
  // The returned step steers the walk: Leaf means the value is completely written, Descend means
  // its children follow, each announced by before_slot, with close at the end.
  value_walk::Step visit(const Value* v) {
    if (!v->is_nested()) {
      encode_leaf(*v, out, form);
      return value_walk::Step::Leaf;
    }
    encode_open(*v, out);
    return value_walk::Step::Descend;
  }
  void before_slot(const Value* v, size_t i) { encode_before_slot(*v, i, out); }
  void close(const Value* v) { encode_close(*v, out); }
};

// Walked without recursion, so that values nested arbitrarily deep are
// written without exhausting the stack.
void encode(const Value& v, std::string& out, FloatForm form) {
  // The first, empty pair of braces initializes the base class, which aggregate initialization
  // places before the members.
  EncodeVisitor vis{{}, out, form};
  value_walk::walk(&v, vis);
}

// --- reading --------------------------------------------------------------------

R<Value> read_value(Reader& r, FloatForm form);

// The exact form's string for a non-finite float of `Bits` (see FloatForm),
// or the standard refusal of a string where a number belongs.
template <typename Float, typename Bits>
R<Float> read_exact_float(Reader& r, std::string_view expected) {
  // Peeking leaves the token in place, so an ordinary number still goes through the same reader
  // call as in the standard form.
  RUVO_ASSIGN_OR_RETURN(json::Token tok, r.peek_value());
  if (tok != json::Token::String) {
    if constexpr (std::is_same_v<Float, double>) {
      return r.read_f64(expected);
    } else {
      return r.read_f32(expected);
    }
  }
  RUVO_ASSIGN_OR_RETURN(std::string text, r.read_string("a string"));
  if (text == "inf") return std::numeric_limits<Float>::infinity();
  if (text == "-inf") return -std::numeric_limits<Float>::infinity();
  constexpr size_t kDigits = 2 * sizeof(Bits);
  // The length is checked first: 4 characters of "nan:" plus two digits per byte, so 20 for a
  // double and 12 for a float.
  if (text.size() == 4 + kDigits && text.starts_with("nan:")) {
    Bits bits = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data() + 4, end, bits, 16);
    const Float x = std::bit_cast<Float>(bits);
    // All digits must be used up and the bits must really be a NaN. "nan:3ff0000000000000" parses
    // as hexadecimal but is the double 1.0, so it is refused; otherwise an ordinary number would
    // have a second spelling.
    if (ec == std::errc() && ptr == end && std::isnan(x)) return x;
  }
  return make_unexpected(r.invalid_value(Reader::describe_string(text), expected));
}

R<double> read_double(Reader& r, FloatForm form) {
  if (form == FloatForm::Exact) return read_exact_float<double, uint64_t>(r, "f64");
  return r.read_f64("f64");
}

R<float> read_float(Reader& r, FloatForm form) {
  if (form == FloatForm::Exact) return read_exact_float<float, uint32_t>(r, "f32");
  return r.read_f32("f32");
}

// Interval and InternalID: an object with named members in any order, or an
// array of the member values in declaration order.
template <size_t N, typename Record>
R<Record> read_record(Reader& r, std::string_view struct_text, std::string_view length_text,
                      const std::array<std::string_view, N>& fields,
                      R<void> (*read_field)(Reader&, size_t, Record&)) {
  Record rec{};
  RUVO_ASSIGN_OR_RETURN(json::Token tok, r.peek_value());
  if (tok == json::Token::Object) {
    RUVO_TRY(r.begin_object(struct_text));
    // Marks the fields read so far, which is how both a repeated field and a missing one are
    // noticed.
    std::array<bool, N> seen{};
    for (bool first = true;; first = false) {
      RUVO_ASSIGN_OR_RETURN(std::optional<std::string> key, r.object_next_key(first));
      if (!key) break;
      size_t idx = N;
      for (size_t i = 0; i < N; ++i) {
        if (*key == fields[i]) idx = i;
      }
      // Unknown members are ignored, but their value must still be consumed so that the reader
      // stands at the next key.
      if (idx == N) {
        RUVO_TRY(r.skip_value());
        continue;
      }
      if (seen[idx]) return make_unexpected(r.duplicate_field(fields[idx]));
      seen[idx] = true;
      RUVO_TRY(read_field(r, idx, rec));
    }
    // Runs after the whole object is read, as members may come in any order. The first gap in
    // declaration order is reported: an interval with just "days" fails on "months".
    for (size_t i = 0; i < N; ++i) {
      if (!seen[i]) return make_unexpected(r.missing_field(fields[i]));
    }
    return rec;
  }
  if (tok == json::Token::Array) {
    RUVO_TRY(r.begin_array(struct_text));
    for (size_t i = 0; i < N; ++i) {
      RUVO_ASSIGN_OR_RETURN(bool more, r.array_next(i == 0));
      // `i` is the number of elements found so far, so an interval array of two values reports
      // length 2.
      if (!more) return make_unexpected(r.invalid_length(i, length_text));
      RUVO_TRY(read_field(r, i, rec));
    }
    RUVO_TRY(r.end_array());
    return rec;
  }
  return make_unexpected(r.invalid_type(struct_text));
}

// Field numbers follow the order of the name list passed to read_record, and that order is also
// the array form's. Changing one without the other would put numbers into the wrong member.
R<void> read_interval_field(Reader& r, size_t i, Interval& iv) {
  switch (i) {
    case 0: {
      RUVO_ASSIGN_OR_RETURN(iv.months, r.read_int<int32_t>("i32"));
      return {};
    }
    case 1: {
      RUVO_ASSIGN_OR_RETURN(iv.days, r.read_int<int32_t>("i32"));
      return {};
    }
    default: {
      RUVO_ASSIGN_OR_RETURN(iv.micros, r.read_int<int64_t>("i64"));
      return {};
    }
  }
}

R<void> read_internal_id_field(Reader& r, size_t i, InternalID& id) {
  if (i == 0) {
    RUVO_ASSIGN_OR_RETURN(id.table_id, r.read_int<uint64_t>("u64"));
  } else {
    RUVO_ASSIGN_OR_RETURN(id.offset, r.read_int<uint64_t>("u64"));
  }
  return {};
}

// The opening of a two-element array whose first element the caller reads;
// fewer elements fail with "invalid length {}, expected {length_text}".
R<void> pair_element(Reader& r, size_t index, std::string_view length_text) {
  // The index doubles as the "first element" flag that array_next takes. For a pair that ends
  // after one element, the call with index 1 finds no more and reports length 1.
  RUVO_ASSIGN_OR_RETURN(bool more, r.array_next(index == 0));
  if (!more) return make_unexpected(r.invalid_length(index, length_text));
  return {};
}

// An integer of type T read as the payload of `kind`; `what` names T in
// errors ("i32").
template <typename T>
R<Value> read_int_payload(Reader& r, ValueKind kind, const char* what) {
  // Reading as T, not as a 64-bit integer, guarantees the narrowing that from_int_payload and
  // from_uint_payload expect of their caller.
  RUVO_ASSIGN_OR_RETURN(T x, r.read_int<T>(what));
  if constexpr (std::is_signed_v<T>) {
    return Value::from_int_payload(kind, x);
  } else {
    return Value::from_uint_payload(kind, x);
  }
}

// Reads what follows the kind name. Kinds stored as integers are settled first by payload and
// width, so dates, timestamps and the like need no case of their own; the switch on the kind
// handles the others.
R<Value> read_payload(Reader& r, ValueKind kind, FloatForm form) {
  const ValueKindTraits& t = value_kind_traits(kind);
  if (t.payload == ValuePayload::Int) {
    switch (t.width) {
      case 1:
        return read_int_payload<int8_t>(r, kind, "i8");
      case 2:
        return read_int_payload<int16_t>(r, kind, "i16");
      case 4:
        return read_int_payload<int32_t>(r, kind, "i32");
      default:
        return read_int_payload<int64_t>(r, kind, "i64");
    }
  }
  if (t.payload == ValuePayload::UInt) {
    switch (t.width) {
      case 1:
        return read_int_payload<uint8_t>(r, kind, "u8");
      case 2:
        return read_int_payload<uint16_t>(r, kind, "u16");
      case 4:
        return read_int_payload<uint32_t>(r, kind, "u32");
      default:
        return read_int_payload<uint64_t>(r, kind, "u64");
    }
  }
  switch (kind) {
    case ValueKind::Null: {
      // Null is also accepted with an explicit null payload, besides the bare name that the writer
      // produces.
      RUVO_TRY(r.read_null("unit"));
      return Value();
    }
    case ValueKind::Bool: {
      RUVO_ASSIGN_OR_RETURN(bool b, r.read_bool("a boolean"));
      return Value::make_bool(b);
    }
    case ValueKind::Int128: {
      RUVO_ASSIGN_OR_RETURN(int128_t x, r.read_int128());
      return Value::make_int128(x);
    }
    case ValueKind::UInt128: {
      RUVO_ASSIGN_OR_RETURN(uint128_t x, r.read_uint128());
      return Value::make_uint128(x);
    }
    case ValueKind::Double: {
      RUVO_ASSIGN_OR_RETURN(double x, read_double(r, form));
      return Value::make_double(x);
    }
    case ValueKind::Float: {
      RUVO_ASSIGN_OR_RETURN(float x, read_float(r, form));
      return Value::make_float(x);
    }
    case ValueKind::String: {
      RUVO_ASSIGN_OR_RETURN(std::string s, r.read_string("a string"));
      return Value::make_string(std::move(s));
    }
    case ValueKind::Blob: {
      RUVO_TRY(r.begin_array("a sequence"));
      Blob bytes;
      // Loops of open length, here and below, stop when array_next reports no more and do not call
      // end_array; reads of a fixed number of elements do call it after the last one.
      for (bool first = true;; first = false) {
        RUVO_ASSIGN_OR_RETURN(bool more, r.array_next(first));
        if (!more) break;
        RUVO_ASSIGN_OR_RETURN(uint8_t b, r.read_int<uint8_t>("u8"));
        bytes.push_back(b);
      }
      return Value::make_blob(std::move(bytes));
    }
    case ValueKind::Interval: {
      static constexpr std::array<std::string_view, 3> kFields = {"months", "days", "micros"};
      // Naming the instantiation first keeps the comma between the template arguments out of the
      // macro call below, where angle brackets would not protect it from splitting the macro's
      // arguments.
      auto read = read_record<3, Interval>;
      RUVO_ASSIGN_OR_RETURN(Interval iv,
                            read(r, "struct Interval", "struct Interval with 3 elements", kFields,
                                 read_interval_field));
      return Value::make_interval(iv);
    }
    case ValueKind::InternalID: {
      static constexpr std::array<std::string_view, 2> kFields = {"table_id", "offset"};
      auto read = read_record<2, InternalID>;
      RUVO_ASSIGN_OR_RETURN(
          InternalID id, read(r, "struct InternalID", "struct InternalID with 2 elements", kFields,
                              read_internal_id_field));
      return Value::make_internal_id(id);
    }
    case ValueKind::Json: {
      RUVO_ASSIGN_OR_RETURN(json::JsonDoc doc, r.read_document());
      return Value::make_json(std::move(doc));
    }
    case ValueKind::Union: {
      static constexpr std::string_view kLength = "tuple variant Value::Union with 2 elements";
      RUVO_TRY(r.begin_array("tuple variant Value::Union"));
      RUVO_TRY(pair_element(r, 0, kLength));
      RUVO_ASSIGN_OR_RETURN(std::string tag, r.read_string("a string"));
      RUVO_TRY(pair_element(r, 1, kLength));
      RUVO_ASSIGN_OR_RETURN(Value inner, read_value(r, form));
      RUVO_TRY(r.end_array());
      return Value::make_union(std::move(tag), std::move(inner));
    }
    case ValueKind::List: {
      RUVO_TRY(r.begin_array("a sequence"));
      std::vector<Value> items;
      for (bool first = true;; first = false) {
        RUVO_ASSIGN_OR_RETURN(bool more, r.array_next(first));
        if (!more) break;
        // The same float form is passed down, so a NaN deep inside a nested value is read by the
        // same rule as one at the top.
        RUVO_ASSIGN_OR_RETURN(Value item, read_value(r, form));
        items.push_back(std::move(item));
      }
      return Value::make_list(std::move(items));
    }
    case ValueKind::Map: {
      static constexpr std::string_view kPair = "a tuple of size 2";
      RUVO_TRY(r.begin_array("a sequence"));
      std::vector<MapEntry> entries;
      for (bool first = true;; first = false) {
        RUVO_ASSIGN_OR_RETURN(bool more, r.array_next(first));
        if (!more) break;
        RUVO_TRY(r.begin_array(kPair));
        RUVO_TRY(pair_element(r, 0, kPair));
        RUVO_ASSIGN_OR_RETURN(Value key, read_value(r, form));
        RUVO_TRY(pair_element(r, 1, kPair));
        RUVO_ASSIGN_OR_RETURN(Value value, read_value(r, form));
        RUVO_TRY(r.end_array());
        // Pairs are kept in text order and equal keys are not merged, so a map with repeated keys
        // comes back with all its entries.
        entries.push_back(MapEntry{std::move(key), std::move(value)});
      }
      return Value::make_map(std::move(entries));
    }
    case ValueKind::Struct: {
      static constexpr std::string_view kPair = "a tuple of size 2";
      RUVO_TRY(r.begin_array("a sequence"));
      std::vector<StructField> fields;
      for (bool first = true;; first = false) {
        RUVO_ASSIGN_OR_RETURN(bool more, r.array_next(first));
        if (!more) break;
        RUVO_TRY(r.begin_array(kPair));
        RUVO_TRY(pair_element(r, 0, kPair));
        RUVO_ASSIGN_OR_RETURN(std::string name, r.read_string("a string"));
        RUVO_TRY(pair_element(r, 1, kPair));
        RUVO_ASSIGN_OR_RETURN(Value value, read_value(r, form));
        RUVO_TRY(r.end_array());
        fields.push_back(StructField{std::move(name), std::move(value)});
      }
      return Value::make_struct(std::move(fields));
    }
    default:  // the kinds stored as Int or UInt, read above
      break;
  }
  return Value();
}

// Recursion here is bounded by the reader's nesting budget: every level
// of a nested value enters at least one array or object.
R<Value> read_value(Reader& r, FloatForm form) {
  RUVO_ASSIGN_OR_RETURN(Reader::Variant var, r.begin_variant(kind_names()));
  // begin_variant gives the position of the matched name in the list, and as that list is in tag
  // order, the position is the tag.
  const auto kind = static_cast<ValueKind>(var.index);
  // A bare name without payload is complete just for Null. For any other kind it is an error,
  // whose wording depends on whether the kind takes a tuple, as Union does, or a single payload.
  if (var.unit) {
    if (kind == ValueKind::Null) return Value();
    return make_unexpected(r.error(kind == ValueKind::Union
                                       ? "invalid type: unit variant, expected tuple variant"
                                       : "invalid type: unit variant, expected newtype variant"));
  }
  RUVO_ASSIGN_OR_RETURN(Value v, read_payload(r, kind, form));
  // Comes after the payload, since the object around the kind name is still open until then.
  RUVO_TRY(r.end_variant());
  return v;
}

}  // namespace

void encode_value(const Value& value, std::string& out, FloatForm form) {
  encode(value, out, form);
}

// Appends to `out` without clearing it, as encode_value does. An empty row gives "[]".
void encode_row(std::span<const Value> row, std::string& out, FloatForm form) {
  out.push_back('[');
  bool first = true;
  for (const Value& v : row) {
    if (!first) out.push_back(',');
    first = false;
    encode(v, out, form);
  }
  out.push_back(']');
}

// `form` should be the one the row was written with: Exact writes infinities and NaN as strings,
// which the standard form hands to the plain number reader.
Result<std::vector<Value>, JsonError> decode_row(std::string_view text, FloatForm form) {
  Reader r(text);
  RUVO_TRY(r.begin_array("a sequence"));
  std::vector<Value> row;
  // Only saves early reallocations; a row may be of any length.
  row.reserve(8);
  for (bool first = true;; first = false) {
    RUVO_ASSIGN_OR_RETURN(bool more, r.array_next(first));
    if (!more) break;
    RUVO_ASSIGN_OR_RETURN(Value v, read_value(r, form));
    row.push_back(std::move(v));
  }
  // Called after the last value, so the check covers the text as a whole and not just the array.
  RUVO_TRY(r.finish());
  return row;
}

// Takes no float form and uses the standard one throughout, so the strings of the exact form are
// not interpreted here.
Result<Value, JsonError> decode_value(std::string_view text) {
  Reader r(text);
  RUVO_ASSIGN_OR_RETURN(Value v, read_value(r, FloatForm::Standard));
  RUVO_TRY(r.finish());
  return v;
}

}  // namespace ruvo::value_json
