#pragma once

// A pull reader over one JSON text. The caller drives it value by value, so
// records can be read straight into their own types (no intermediate
// document) with the reader's refusal texts:
//
//   Reader r(text);
//   RUVO_TRY(r.begin_array("a sequence"));
//   for (bool first = true;; first = false) {
//     RUVO_ASSIGN_OR_RETURN(bool more, r.array_next(first));
//     if (!more) break;
//     RUVO_ASSIGN_OR_RETURN(int64_t v, r.read_int<int64_t>("i64"));
//   }
//   RUVO_TRY(r.finish());
//
// Positions: syntax errors name the byte that could not be read; errors
// about a value's type or range name the position just after that value
// (or before it, for an array or object, which is not entered).
//
// Every array and object entered takes one from the nesting budget (128 by
// default) and gives it back when left; entering one while the budget stands
// at 1 fails with "recursion limit exceeded". skip_value does not count.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json/json_doc.h"
#include "base/json/json_error.h"
#include "base/result.h"

namespace ruvo::json {

inline constexpr int kDefaultNestingBudget = 128;

// A JSON number in its category.
struct JsonNumber {
  enum class Type : uint8_t { UInt, NegInt, Float };
  Type type = Type::UInt;
  uint64_t u = 0;  // UInt
  int64_t i = 0;   // NegInt
  double f = 0;    // Float
};

// The kind of the next value, decided by its first byte.
enum class Token : uint8_t { Null, True, False, Number, String, Array, Object, Invalid };

class Reader {
 public:
  template <typename T>
  using R = Result<T, JsonError>;

  explicit Reader(std::string_view text, int nesting_budget = kDefaultNestingBudget)
      : text_(text), budget_(nesting_budget) {}

  // --- position and errors ------------------------------------------------
  size_t offset() const { return pos_; }
  std::string_view text() const { return text_; }
  // An error placed after the last byte read.
  JsonError error(std::string message) const;
  // An error placed at the next byte (the last byte when at the end).
  JsonError peek_error(std::string message) const;

  // Skips whitespace (space, tab, line feed, carriage return); returns the
  // next byte, or -1 at the end.
  int peek() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
      ++pos_;
    }
    return -1;
  }
  // Skips whitespace and classifies the next value. At the end: "EOF while
  // parsing a value".
  R<Token> peek_value();

  // --- scalars: each skips whitespace first and refuses another JSON type
  // with "invalid type: {found}, expected {expected}" --------------------
  R<void> read_null(std::string_view expected);
  R<bool> read_bool(std::string_view expected);
  R<std::string> read_string(std::string_view expected);
  R<JsonNumber> read_number(std::string_view expected);
  // Integers of T's range; another integer fails with "invalid value:
  // integer `{}`, expected {}", a float with invalid type. T is one of
  // int64_t, int32_t, int16_t, int8_t, uint64_t, uint32_t, uint16_t, uint8_t.
  template <typename T>
  R<T> read_int(std::string_view expected);
  // Any number; integers convert to the nearest value.
  R<double> read_f64(std::string_view expected);
  // Any number; integers convert to the nearest binary32, floats are read
  // as binary64 and rounded (beyond the binary32 range to infinity).
  R<float> read_f32(std::string_view expected);
  // 128-bit integers by a digit scan of their own: "-"? digits. No digit:
  // "invalid number"; a leading zero followed by a digit: "invalid number";
  // beyond the range (or any "-" for unsigned): "number out of range". The
  // scan stops at the first non-digit.
  R<__int128> read_int128();
  R<unsigned __int128> read_uint128();

  // --- containers ---------------------------------------------------------
  // Enters an array (another type: invalid type with `expected`).
  R<void> begin_array(std::string_view expected);
  // Call before each element with first = true for the first one. Returns
  // true when an element follows, false when the array has ended (its `]`
  // read and the nesting level left).
  R<bool> array_next(bool first);
  // Leaves an array whose caller wants no more elements: only `]` may
  // follow ("trailing characters"; "trailing comma" for `,]`).
  R<void> end_array();

  // Enters an object (another type: invalid type with `expected`).
  R<void> begin_object(std::string_view expected);
  // Reads the next member's key and its `:`; nullopt when the object has
  // ended (its `}` read and the nesting level left).
  R<std::optional<std::string>> object_next_key(bool first);
  // Leaves an object whose caller wants no more members.
  R<void> end_object();

  // The `:` after a key read by hand ("expected `:`"; at the end "EOF while
  // parsing an object").
  R<void> read_colon();

  // Externally tagged enums: a variant is either its name as a string (a
  // unit variant) or an object {"Name": payload}. Reads the name, and for
  // the object form enters the object and reads the `:`. Unknown names fail
  // with unknown_variant over `names`; an empty object with "expected value",
  // a non-string key with "key must be a string".
  struct Variant {
    size_t index = 0;
    bool unit = false;  // given as a bare string
  };
  R<Variant> begin_variant(std::span<const std::string_view> names);
  // After the payload of the object form: only `}` may follow ("expected
  // value" otherwise, "EOF while parsing an object" at the end).
  R<void> end_variant();

  // Skips one well-formed value of any type without nesting limit or
  // budget use (used for unknown members).
  R<void> skip_value();
  // Reads one value as a document (its arrays and objects use the budget).
  R<JsonDoc> read_document();

  // Only whitespace may follow: "trailing characters".
  R<void> finish();

  // --- refusal texts of records -------------------------------------------
  // Describes the next value ("integer `5`", "string \"a\"", "sequence",
  // "map", "null", "boolean `true`", "floating point `1.5`"), consuming it
  // when it is a scalar, and returns "invalid type: {}, expected {}".
  JsonError invalid_type(std::string_view expected);
  JsonError invalid_value(std::string_view found, std::string_view expected) const;
  JsonError invalid_length(size_t length, std::string_view expected) const;
  JsonError missing_field(std::string_view name) const;
  // Placed just after the key that repeats the field.
  JsonError duplicate_field(std::string_view name) const;
  // "unknown field `{}`" at the end of the member's key.
  JsonError unknown_field(std::string_view name) const;
  // "unknown variant `{}`, expected one of `A`, `B`" (or "expected `A`"
  // with a single variant, "there are no variants" with none).
  JsonError unknown_variant(std::string_view name,
                            std::span<const std::string_view> variants) const;

  // The found-input description of a number, as used in refusal texts.
  static std::string describe_number(const JsonNumber& n);
  // "string " + the text quoted with \" \\ and control escapes.
  static std::string describe_string(std::string_view s);

 private:
  R<void> enter();
  void leave() { ++budget_; }
  R<void> parse_string_into(std::string& out);  // after the opening quote
  // After the opening quote: the string's text, in place when it holds no
  // escapes, else decoded into `scratch`.
  R<std::string_view> parse_string_view(std::string& scratch);
  R<JsonNumber> parse_number();                 // at '-' or a digit
  R<void> expect_ident(std::string_view rest);  // after the first letter
  R<bool> seq_next(bool first);
  R<std::optional<std::string>> map_next_key(bool first);
  R<void> read_scalar_any();
  JsonError error_at(size_t index, std::string message) const;

  std::string_view text_;
  size_t pos_ = 0;
  size_t key_end_ = 0;  // offset just after the last key read
  int budget_;
};

}  // namespace ruvo::json
