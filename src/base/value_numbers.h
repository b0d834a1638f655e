#pragma once

// The numbers values hold, read alike whatever their kind.
//
// Lists of numbers written as literals mix integers and floats ([1, 0.5]);
// such a list is a list of Doubles, so that every element of it is of one
// kind, as a column of lists needs.

#include <limits>
#include <optional>

#include "base/value.h"

namespace ruvo {

// The exact integer of a plain (not temporal) integer value of any width
// and signedness; none for any other value, and for a UInt128 beyond the
// Int128 range.
inline std::optional<int128_t> integer_of(const Value& v) {
  const ValueKindTraits& t = value_kind_traits(v.kind());
  if (t.temporal) return std::nullopt;
  switch (t.payload) {
    case ValuePayload::Int:
      return static_cast<int128_t>(v.as_int64());
    case ValuePayload::UInt:
      return static_cast<int128_t>(v.as_uint64());
    case ValuePayload::Int128:
      return v.as_int128();
    case ValuePayload::UInt128:
      if (v.as_uint128() > static_cast<uint128_t>(std::numeric_limits<int128_t>::max())) {
        return std::nullopt;
      }
      return static_cast<int128_t>(v.as_uint128());
    default:
      return std::nullopt;
  }
}

// What the elements of a List value are: integers (of any width, not
// points in time), Floats or Doubles, or anything else (Nulls aside).
struct ListNumbers {
  bool integers = false;
  bool floats = false;
  bool others = false;
};

// Adds one value to `seen`.
inline void add_number(const Value& e, ListNumbers& seen) {
  const ValueKindTraits& t = value_kind_traits(e.kind());
  if (t.payload == ValuePayload::Double || t.payload == ValuePayload::Float) {
    seen.floats = true;
  } else if (!t.temporal && (t.payload == ValuePayload::Int || t.payload == ValuePayload::UInt)) {
    seen.integers = true;
  } else if (!e.is_null()) {
    seen.others = true;
  }
}

// Adds the elements of `list` (when it is a List) to `seen`.
inline void add_list_numbers(const Value& list, ListNumbers& seen) {
  if (list.kind() != ValueKind::List) return;
  for (const Value& e : list.as_list()) add_number(e, seen);
}

// Whether a List value holds integers and Floats or Doubles, and no
// elements but those and Nulls.
inline bool mixes_integers_and_floats(const Value& list) {
  ListNumbers seen;
  add_list_numbers(list, seen);
  return seen.integers && seen.floats && !seen.others;
}

// A number made a Double; any other value stays.
inline void number_to_double(Value& e) {
  switch (value_kind_traits(e.kind()).payload) {
    case ValuePayload::Int:
      e = Value::make_double(static_cast<double>(e.as_int64()));
      break;
    case ValuePayload::UInt:
      e = Value::make_double(static_cast<double>(e.as_uint64()));
      break;
    case ValuePayload::Float:
      e = Value::make_double(static_cast<double>(e.as_float()));
      break;
    default:
      break;
  }
}

// The numbers of a List value made Doubles; any other value stays.
inline void numbers_to_doubles(Value& list) {
  if (list.kind() != ValueKind::List) return;
  for (Value& e : list.mutable_list()) number_to_double(e);
}

// The numbers of a list that mixes integers and floats made Doubles; any
// other value stays.
inline void widen_mixed_numbers(Value& list) {
  if (mixes_integers_and_floats(list)) numbers_to_doubles(list);
}

}  // namespace ruvo
