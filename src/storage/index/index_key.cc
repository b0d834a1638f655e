#include "storage/index/index_key.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/byte_coding.h"

namespace ruvo::storage {
namespace {

// The low `width` (1 to 8) bytes of v, most significant first: moved to the
// top of the word, whose eight bytes go out from the most significant in
// one store, of which the first `width` are kept (a copy of a varying
// length is much slower for so few bytes).
void put_big_endian(std::string& out, uint64_t v, int width) {
  uint64_t top = v << (64 - 8 * width);
  if constexpr (kHostIsLittleEndian) top = __builtin_bswap64(top);
  const size_t at = out.size();
  out.resize(at + sizeof(top));
  std::memcpy(out.data() + at, &top, sizeof(top));
  out.resize(at + static_cast<size_t>(width));
}

// Signed integers of `width` bytes: two's complement with the top bit
// flipped orders numerically as unsigned.
void put_signed(std::string& out, int64_t v, int width) {
  put_big_endian(out, static_cast<uint64_t>(v) ^ (uint64_t{1} << (8 * width - 1)), width);
}

// IEEE bits of `width` bytes in total order: negative values inverted,
// others sign-flipped.
void put_float_bits(std::string& out, uint64_t bits, int width) {
  const uint64_t sign = uint64_t{1} << (8 * width - 1);
  put_big_endian(out, (bits & sign) ? ~bits : bits ^ sign, width);
}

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

// Kinds whose values have no key.
bool has_key(ValuePayload payload) {
  return payload != ValuePayload::None && payload != ValuePayload::List &&
         payload != ValuePayload::Map && payload != ValuePayload::Struct;
}

}  // namespace

std::optional<std::string> IndexKey::encode(const Value& value) {
  std::string key;
  if (!append(value, key)) return std::nullopt;
  return key;
}

bool IndexKey::append(const Value& value, std::string& out) {
  if (!has_key(value_payload(value.kind()))) return false;
  // A chain of Unions is followed in a loop: each adds its tag, and an
  // inner value without a key adds nothing more.
  const Value* v = &value;
  while (v->kind() == ValueKind::Union) {
    const UnionValue& u = v->as_union();
    put_big_endian(out, u.tag.size(), 4);
    out.append(u.tag);
    v = &u.value;
  }
  const ValueKindTraits& t = value_kind_traits(v->kind());
  switch (t.payload) {
    case ValuePayload::None:
    case ValuePayload::Union:
    case ValuePayload::List:
    case ValuePayload::Map:
    case ValuePayload::Struct:
      break;
    case ValuePayload::Bool:
      out.push_back(v->as_bool() ? '\x01' : '\x00');
      break;
    case ValuePayload::UInt:
      put_big_endian(out, v->as_uint64(), t.width);
      break;
    case ValuePayload::Int:
      put_signed(out, v->as_int64(), t.width);
      break;
    case ValuePayload::Double:
      put_float_bits(out, std::bit_cast<uint64_t>(v->as_double()), 8);
      break;
    case ValuePayload::Float:
      put_float_bits(out, std::bit_cast<uint32_t>(v->as_float()), 4);
      break;
    case ValuePayload::Int128:
    case ValuePayload::UInt128: {
      const uint128_t bits = v->as_uint128();
      const auto high = static_cast<uint64_t>(bits >> 64);
      if (t.payload == ValuePayload::Int128) {
        put_signed(out, static_cast<int64_t>(high), 8);
      } else {
        put_big_endian(out, high, 8);
      }
      put_big_endian(out, static_cast<uint64_t>(bits), 8);
      break;
    }
    case ValuePayload::String:
      put_escaped(out, v->as_string());
      break;
    case ValuePayload::Blob: {
      const Blob& b = v->as_blob();
      put_escaped(out, {reinterpret_cast<const char*>(b.data()), b.size()});
      break;
    }
    case ValuePayload::Json: {
      std::string text;
      v->as_json().write(text);
      put_escaped(out, text);
      break;
    }
    case ValuePayload::Interval: {
      const Interval iv = v->as_interval();
      put_signed(out, iv.months, 4);
      put_signed(out, iv.days, 4);
      put_signed(out, iv.micros, 8);
      break;
    }
    case ValuePayload::InternalID: {
      const InternalID id = v->as_internal_id();
      put_big_endian(out, id.table_id, 8);
      put_big_endian(out, id.offset, 8);
      break;
    }
  }
  return true;
}

}  // namespace ruvo::storage
