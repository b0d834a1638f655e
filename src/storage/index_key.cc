#include "storage/index_key.h"

#include <bit>
#include <cstdint>

namespace ruvo::storage {
namespace {

template <typename U>
void put_big_endian(std::string& out, U v) {
  for (int shift = 8 * static_cast<int>(sizeof(U)) - 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>(static_cast<uint8_t>(v >> shift)));
  }
}

// Signed integers: two's complement with the top bit flipped orders
// numerically as unsigned.
template <typename S>
void put_signed(std::string& out, S v) {
  using U = std::make_unsigned_t<S>;
  put_big_endian(out, static_cast<U>(static_cast<U>(v) ^ (U{1} << (8 * sizeof(U) - 1))));
}

// IEEE bits in total order: negative values inverted, others sign-flipped.
template <typename U>
void put_float_bits(std::string& out, U bits) {
  constexpr U kSign = U{1} << (8 * sizeof(U) - 1);
  put_big_endian(out, static_cast<U>((bits & kSign) ? ~bits : bits ^ kSign));
}

void put_escaped(std::string& out, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b <= 1) {
      out.push_back('\x01');
      out.push_back(static_cast<char>(b + 1));
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  out.push_back('\0');
}

void put_escaped(std::string& out, std::string_view s) {
  put_escaped(out, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

std::optional<std::string> IndexKey::encode(const Value& value) {
  std::string key;
  if (!append(value, key)) return std::nullopt;
  return key;
}

bool IndexKey::append(const Value& value, std::string& out) {
  // A chain of Unions is followed in a loop: each adds its tag.
  const Value* v = &value;
  while (v->kind() == ValueKind::Union) {
    const UnionValue& u = v->as_union();
    put_big_endian(out, static_cast<uint32_t>(u.tag.size()));
    out.append(u.tag);
    v = &u.value;
    if (v->kind() == ValueKind::Null || v->kind() == ValueKind::List ||
        v->kind() == ValueKind::Map || v->kind() == ValueKind::Struct) {
      return true;  // the length and tag alone
    }
  }
  switch (v->kind()) {
    case ValueKind::Null:
    case ValueKind::List:
    case ValueKind::Map:
    case ValueKind::Struct:
    case ValueKind::Union:
      return false;
    case ValueKind::Bool:
      out.push_back(v->as_bool() ? '\x01' : '\x00');
      return true;
    case ValueKind::UInt8:
      put_big_endian(out, v->as_uint8());
      return true;
    case ValueKind::Int8:
      put_signed(out, v->as_int8());
      return true;
    case ValueKind::Int16:
      put_signed(out, v->as_int16());
      return true;
    case ValueKind::Int32:
    case ValueKind::Date:
      put_signed(out, v->as_int32());
      return true;
    case ValueKind::Int64:
    case ValueKind::Timestamp:
    case ValueKind::TimestampTz:
    case ValueKind::TimestampNs:
    case ValueKind::TimestampMs:
    case ValueKind::TimestampSec:
    case ValueKind::DTime:
      put_signed(out, v->as_int64());
      return true;
    case ValueKind::UInt16:
      put_big_endian(out, v->as_uint16());
      return true;
    case ValueKind::UInt32:
      put_big_endian(out, v->as_uint32());
      return true;
    case ValueKind::UInt64:
      put_big_endian(out, v->as_uint64());
      return true;
    case ValueKind::Int128: {
      const auto bits = static_cast<uint128_t>(v->as_int128());
      put_signed(out, static_cast<int64_t>(static_cast<uint64_t>(bits >> 64)));
      put_big_endian(out, static_cast<uint64_t>(bits));
      return true;
    }
    case ValueKind::UInt128: {
      const uint128_t bits = v->as_uint128();
      put_big_endian(out, static_cast<uint64_t>(bits >> 64));
      put_big_endian(out, static_cast<uint64_t>(bits));
      return true;
    }
    case ValueKind::Double:
      put_float_bits(out, std::bit_cast<uint64_t>(v->as_double()));
      return true;
    case ValueKind::Float:
      put_float_bits(out, std::bit_cast<uint32_t>(v->as_float()));
      return true;
    case ValueKind::String:
      put_escaped(out, v->as_string());
      return true;
    case ValueKind::Blob:
      put_escaped(out, v->as_blob().data(), v->as_blob().size());
      return true;
    case ValueKind::Json: {
      std::string text;
      v->as_json().write(text);
      put_escaped(out, text);
      return true;
    }
    case ValueKind::Interval: {
      const Interval iv = v->as_interval();
      put_signed(out, iv.months);
      put_signed(out, iv.days);
      put_signed(out, iv.micros);
      return true;
    }
    case ValueKind::InternalID: {
      const InternalID id = v->as_internal_id();
      put_big_endian(out, id.table_id);
      put_big_endian(out, id.offset);
      return true;
    }
  }
  return false;
}

}  // namespace ruvo::storage
