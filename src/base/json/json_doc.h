#pragma once

// JsonDoc: a parsed JSON document, the payload of the Json value kind.
// Numbers keep their category: a non-negative integer that fits 64 bits is
// unsigned, a negative one that fits is signed, anything else is a binary64
// float, so the integer 1 and the float 1.0 are different documents. An
// object keeps one member per key, ordered by the unsigned bytes of the keys.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/json_error.h"
#include "base/result.h"

namespace ruvo::json {

class JsonDoc {
 public:
  enum class Type : uint8_t { Null, Bool, UInt, NegInt, Float, String, Array, Object };
  using Array = std::vector<JsonDoc>;
  // Sorted by key, keys unique.
  using Object = std::vector<std::pair<std::string, JsonDoc>>;

  JsonDoc() = default;  // null
  static JsonDoc make_null() { return JsonDoc(); }
  static JsonDoc make_bool(bool v);
  // Integers: a non-negative value is held unsigned, a negative one signed.
  static JsonDoc make_uint(uint64_t v);
  static JsonDoc make_int(int64_t v);
  static JsonDoc make_float(double v);
  static JsonDoc make_string(std::string v);
  static JsonDoc make_array(Array items);
  // Members in any order; a repeated key keeps its last member.
  static JsonDoc make_object(Object members);

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool as_bool() const { return std::get<bool>(v_); }
  uint64_t as_uint() const { return std::get<uint64_t>(v_); }
  int64_t as_neg_int() const { return std::get<int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  // The member under `key`, or nullptr (also for non-objects).
  const JsonDoc* find(std::string_view key) const;

  // Same type and equal content; numbers only within their category.
  friend bool operator==(const JsonDoc& a, const JsonDoc& b);

  // Compact JSON text: no whitespace, members in key order, floats in the
  // shortest round-trip form (non-finite as null).
  void write(std::string& out) const;
  std::string to_string() const;

  // Debug form: Null, Bool(true), Number(1), String("x"), Array [..],
  // Object {"k": ..}.
  void fmt_debug(std::string& out) const;
  std::string to_debug_string() const;

 private:
  using Storage =
      std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, Array, Object>;
  template <size_t I, typename T>
  JsonDoc(std::in_place_index_t<I> tag, T&& v) : v_(tag, std::forward<T>(v)) {}
  Storage v_;
};

std::ostream& operator<<(std::ostream& os, const JsonDoc& d);

// Parses a whole text as one document with the default nesting budget;
// only whitespace may surround it.
Result<JsonDoc, JsonError> parse_document(std::string_view text);

}  // namespace ruvo::json
