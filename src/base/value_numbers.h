#pragma once

// The numbers values hold, read alike whatever their kind.
//
// Lists of numbers written as literals mix integers and floats ([1, 0.5]);
// such a list is a list of Doubles, so that every element of it is of one
// kind, as a column of lists needs.

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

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
  // Among the integers: a signed one, a negative one, and an unsigned one
  // beyond the Int64 range.
  bool signed_integers = false;
  bool negative = false;
  bool beyond_int64 = false;
};

// Whether values of a kind are floats (Float, Double).
inline bool is_float_number(ValueKind k) {
  const ValuePayload p = value_kind_traits(k).payload;
  return p == ValuePayload::Double || p == ValuePayload::Float;
}

// Whether values of a kind are integers of up to 64 bits, not points in
// time.
inline bool is_integer_number(ValueKind k) {
  const ValueKindTraits& t = value_kind_traits(k);
  return !t.temporal && (t.payload == ValuePayload::Int || t.payload == ValuePayload::UInt);
}

// Whether values of a kind are numbers that one list may mix.
inline bool is_plain_number(ValueKind k) { return is_float_number(k) || is_integer_number(k); }

// Adds one value to `seen`.
inline void add_number(const Value& e, ListNumbers& seen) {
  if (is_float_number(e.kind())) {
    seen.floats = true;
  } else if (is_integer_number(e.kind())) {
    seen.integers = true;
    if (value_kind_traits(e.kind()).payload == ValuePayload::Int) {
      seen.signed_integers = true;
      seen.negative = seen.negative || e.as_int64() < 0;
    } else {
      seen.beyond_int64 =
          seen.beyond_int64 ||
          e.as_uint64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    }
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

// A number made a UInt64 (a signed one is not negative); any other value
// stays.
inline void number_to_unsigned(Value& e) {
  if (value_kind_traits(e.kind()).payload == ValuePayload::Int) {
    e = Value::make_uint64(static_cast<uint64_t>(e.as_int64()));
  }
}

// What the numbers met at one place of nested values become, that one type
// holds them all: Doubles where integers meet floats, or where an unsigned
// integer beyond the Int64 range meets a negative one; UInt64s where it
// meets signed ones that are not negative.
enum class NumberWidening : uint8_t { None, Doubles, Unsigned };

inline NumberWidening widening_of(const ListNumbers& seen) {
  if (!seen.integers || seen.others) return NumberWidening::None;
  if (seen.floats) return NumberWidening::Doubles;
  if (!seen.beyond_int64 || !seen.signed_integers) return NumberWidening::None;
  return seen.negative ? NumberWidening::Doubles : NumberWidening::Unsigned;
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

// Nested values: a place within them is a path of steps from the values
// themselves, each step the items of a List or the field of one name of a
// Map (under String keys) or Struct. The values of one column meet at each
// place, and the numbers met at a place that holds nothing but numbers and
// Nulls are widened there as widening_of says: [[1], [2.5]] and
// [{a: 1}, {a: 2.5}] hold Doubles as much as [1, 2.5] does, and [1, 2^63]
// holds UInt64s.
//
// The walk visits each nested value once a place: the values met at a place
// are gathered, and those one step below them are sorted by step (the
// items, or a field name) in one pass, so that a map of many keys costs
// what its values do.
namespace value_numbers_detail {

// Places deeper than this are left as they are: no column holds values
// nested that deep, and the walk stays bounded.
inline constexpr size_t kMaxWidenedDepth = 200;

// Whether some place at or below the one holding `values` needs its
// numbers widened; with `widen`, every such place is widened (and all are
// visited). V is Value or const Value.
template <typename V>
bool mixed_numbers_at(std::vector<V*>& values, size_t depth, bool widen) {
  ListNumbers seen;
  for (V* v : values) add_number(*v, seen);
  const NumberWidening how = widening_of(seen);
  bool found = how != NumberWidening::None;
  if (found) {
    if (!widen) return true;
    if constexpr (!std::is_const_v<V>) {
      for (V* v : values) {
        if (how == NumberWidening::Doubles) {
          number_to_double(*v);
        } else {
          number_to_unsigned(*v);
        }
      }
    }
  }
  if (depth >= kMaxWidenedDepth) return found;
  // The values one step below, by step: the items first, then each field
  // name in the order first met. Items that hold nothing nested are read
  // where they lie rather than gathered (a long list of numbers costs no
  // list of pointers).
  auto items_of = [](V* v) -> decltype(auto) {
    if constexpr (std::is_const_v<V>)
      return v->as_list();
    else
      return v->mutable_list();
  };
  ListNumbers item_numbers;
  bool lists = false;
  bool nested_items = false;
  for (V* v : values) {
    if (v->kind() != ValueKind::List) continue;
    lists = true;
    for (auto& e : items_of(v)) {
      add_number(e, item_numbers);
      nested_items = nested_items || e.kind() == ValueKind::List || e.kind() == ValueKind::Map ||
                     e.kind() == ValueKind::Struct;
    }
  }
  if (nested_items) {
    std::vector<V*> items;
    for (V* v : values) {
      if (v->kind() != ValueKind::List) continue;
      for (auto& e : items_of(v)) items.push_back(&e);
    }
    found = mixed_numbers_at(items, depth + 1, widen) || found;
    if (found && !widen) return true;
  } else if (lists && widening_of(item_numbers) != NumberWidening::None) {
    if (!widen) return true;
    found = true;
    if constexpr (!std::is_const_v<V>) {
      const NumberWidening item_how = widening_of(item_numbers);
      for (V* v : values) {
        if (v->kind() != ValueKind::List) continue;
        for (auto& e : items_of(v)) {
          if (item_how == NumberWidening::Doubles) {
            number_to_double(e);
          } else {
            number_to_unsigned(e);
          }
        }
      }
    }
  }
  std::vector<std::vector<V*>> fields;
  std::unordered_map<std::string_view, size_t> field_of;
  auto add_field = [&](const std::string& name, V& value) {
    const auto [it, added] = field_of.try_emplace(name, fields.size());
    if (added) fields.emplace_back();
    fields[it->second].push_back(&value);
  };
  for (V* v : values) {
    if (v->kind() == ValueKind::Map) {
      for (auto& entry : [&]() -> decltype(auto) {
             if constexpr (std::is_const_v<V>)
               return v->as_map();
             else
               return v->mutable_map();
           }()) {
        if (entry.key.kind() == ValueKind::String) add_field(entry.key.as_string(), entry.value);
      }
    } else if (v->kind() == ValueKind::Struct) {
      for (auto& field : [&]() -> decltype(auto) {
             if constexpr (std::is_const_v<V>)
               return v->as_struct();
             else
               return v->mutable_struct();
           }()) {
        add_field(field.name, field.value);
      }
    }
  }
  field_of.clear();
  for (std::vector<V*>& below : fields) {
    found = mixed_numbers_at(below, depth + 1, widen) || found;
    if (found && !widen) return true;
  }
  return found;
}

template <typename V>
bool mixed_numbers_within(std::span<V> values, bool widen) {
  std::vector<V*> top;
  top.reserve(values.size());
  for (V& v : values) top.push_back(&v);
  return mixed_numbers_at(top, 0, widen);
}

}  // namespace value_numbers_detail

// Whether a place within `values` needs its numbers widened.
inline bool mixes_numbers_within(std::span<const Value> values) {
  return value_numbers_detail::mixed_numbers_within(values, false);
}

// The numbers of every place within `values` widened as it needs.
inline void widen_numbers_within(std::span<Value> values) {
  value_numbers_detail::mixed_numbers_within(values, true);
}

}  // namespace ruvo
