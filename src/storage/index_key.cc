/*
 * Turns a Value into bytes whose plain byte-by-byte order follows the order of the values of one
 * kind. encode starts an empty key and append does the work: it writes the tags of nested Unions,
 * looks up the innermost value's form in kForms, and hands its parts to the put_ helpers.
 * Fixed-width parts go out big-endian with the sign adjusted, and variable-length parts are
 * escaped and terminated. The key holds no mark of the kind, so keys of different kinds are not
 * told apart by their bytes.
 */
#include "storage/index_key.h"

#include <array>
#include <bit>
#include <cstdint>
#include <string_view>

namespace ruvo::storage {
namespace {

// The low `width` bytes of v, most significant first.
void put_big_endian(std::string& out, uint64_t v, int width) {
  for (int shift = 8 * width - 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>(static_cast<uint8_t>(v >> shift)));
  }
}

// Signed integers of `width` bytes: two's complement with the top bit
// flipped orders numerically as unsigned.
void put_signed(std::string& out, int64_t v, int width) {
  // For width 1, -1 becomes 7F and 1 becomes 81, so the negative sorts first. The sign-extended
  // bits above the width are dropped by put_big_endian.
  put_big_endian(out, static_cast<uint64_t>(v) ^ (uint64_t{1} << (8 * width - 1)), width);
}

// IEEE bits of `width` bytes in total order: negative values inverted,
// others sign-flipped.
void put_float_bits(std::string& out, uint64_t bits, int width) {
  const uint64_t sign = uint64_t{1} << (8 * width - 1);
  // As 4-byte floats, -1.0 (BF800000) becomes 407FFFFF and 1.0 (3F800000) becomes BF800000.
  // Inverting all bits of a negative makes a larger magnitude sort lower. -0.0 and 0.0 get
  // different keys, 7FFFFFFF and 80000000.
  put_big_endian(out, (bits & sign) ? ~bits : bits ^ sign, width);
}

// Bytes 0 and 1 become the pairs 01 01 and 01 02, which keeps their order and leaves 00 free to
// end the text. "a" gives 61 00 and "ab" gives 61 62 00, so a prefix sorts before its extension,
// and bytes that follow the terminator cannot be mistaken for content.
void put_escaped(std::string& out, std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<uint8_t>(c);
    if (b <= 1) {
      out.push_back('\x01');
      out.push_back(static_cast<char>(b + 1));
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\0');
}

// How each kind is written, with its width in bytes where it has one.
enum class Form : uint8_t {
  None,
  Unsigned,
  Signed,
  Float,
  Int128,
  UInt128,
  Text,
  Blob,
  Json,
  Interval,
  InternalID,
  Union
};
struct KindForm {
  Form form = Form::None;
  int width = 0;
};

// Indexed by the numeric value of the kind. A kind not set here keeps Form::None, which makes
// append refuse it.
constexpr std::array<KindForm, kNumValueKinds> kForms = [] {
  std::array<KindForm, kNumValueKinds> f{};
  auto set = [&f](ValueKind k, Form form, int width = 0) {
    f[static_cast<size_t>(k)] = {form, width};
  };
  set(ValueKind::Bool, Form::Unsigned, 1);
  set(ValueKind::UInt8, Form::Unsigned, 1);
  set(ValueKind::UInt16, Form::Unsigned, 2);
  set(ValueKind::UInt32, Form::Unsigned, 4);
  set(ValueKind::UInt64, Form::Unsigned, 8);
  set(ValueKind::Int8, Form::Signed, 1);
  set(ValueKind::Int16, Form::Signed, 2);
  set(ValueKind::Int32, Form::Signed, 4);
  set(ValueKind::Date, Form::Signed, 4);
  for (ValueKind k :
       {ValueKind::Int64, ValueKind::Timestamp, ValueKind::TimestampTz, ValueKind::TimestampNs,
        ValueKind::TimestampMs, ValueKind::TimestampSec, ValueKind::DTime}) {
    set(k, Form::Signed, 8);
  }
  set(ValueKind::Double, Form::Float, 8);
  set(ValueKind::Float, Form::Float, 4);
  set(ValueKind::Int128, Form::Int128);
  set(ValueKind::UInt128, Form::UInt128);
  set(ValueKind::String, Form::Text);
  set(ValueKind::Blob, Form::Blob);
  set(ValueKind::Json, Form::Json);
  set(ValueKind::Interval, Form::Interval);
  set(ValueKind::InternalID, Form::InternalID);
  set(ValueKind::Union, Form::Union);
  return f;
}();

const KindForm& form_of(const Value& v) { return kForms[static_cast<size_t>(v.kind())]; }

}  // namespace

std::optional<std::string> IndexKey::encode(const Value& value) {
  std::string key;
  if (!append(value, key)) return std::nullopt;
  return key;
}

bool IndexKey::append(const Value& value, std::string& out) {
  // Only the outermost value can be refused, and this happens before anything is written, so a
  // false result leaves out unchanged.
  if (form_of(value).form == Form::None) return false;
  // A chain of Unions is followed in a loop: each adds its tag, and an
  // inner value without a key adds nothing more.
  const Value* v = &value;
  while (v->kind() == ValueKind::Union) {
    const UnionValue& u = v->as_union();
    // The length goes before the tag, so tags order by length first: "b" sorts before "aa".
    put_big_endian(out, u.tag.size(), 4);
    out.append(u.tag);
    v = &u.value;
  }
  const KindForm f = form_of(*v);
  switch (f.form) {
    case Form::None:
    // The loop above has unwrapped every Union, and None gets here only as the inner value of one.
    case Form::Union:
      break;
    case Form::Unsigned:
      put_big_endian(out, v->kind() == ValueKind::Bool ? v->as_bool() : v->as_uint64(), f.width);
      break;
    case Form::Signed:
      put_signed(out, v->as_int64(), f.width);
      break;
    case Form::Float:
      put_float_bits(out,
                     f.width == 8 ? std::bit_cast<uint64_t>(v->as_double())
                                  : std::bit_cast<uint32_t>(v->as_float()),
                     f.width);
      break;
    case Form::Int128:
    case Form::UInt128: {
      const uint128_t bits = v->as_uint128();
      const auto high = static_cast<uint64_t>(bits >> 64);
      // Only the high half carries the sign. The low half compares as unsigned once the high
      // halves are equal, for both forms.
      if (f.form == Form::Int128) {
        put_signed(out, static_cast<int64_t>(high), 8);
      } else {
        put_big_endian(out, high, 8);
      }
      put_big_endian(out, static_cast<uint64_t>(bits), 8);
      break;
    }
    case Form::Text:
      put_escaped(out, v->as_string());
      break;
    case Form::Blob: {
      const Blob& b = v->as_blob();
      put_escaped(out, {reinterpret_cast<const char*>(b.data()), b.size()});
      break;
    }
    case Form::Json: {
      // Documents are ordered by their written text, not by the values inside them: 10 sorts
      // before 9.
      std::string text;
      v->as_json().write(text);
      put_escaped(out, text);
      break;
    }
    case Form::Interval: {
      // The fields compare in turn and are not normalised: one month sorts after zero months and
      // 40 days.
      const Interval iv = v->as_interval();
      put_signed(out, iv.months, 4);
      put_signed(out, iv.days, 4);
      put_signed(out, iv.micros, 8);
      break;
    }
    case Form::InternalID: {
      const InternalID id = v->as_internal_id();
      put_big_endian(out, id.table_id, 8);
      put_big_endian(out, id.offset, 8);
      break;
    }
  }
  return true;
}

}  // namespace ruvo::storage
