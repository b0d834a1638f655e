/*
 * Turns a Value into query-language text by a recursive walk, or only checks that this can be
 * done. One writer serves both: with a null output it takes the same branches and meets the same
 * errors but keeps no text, so a check and a write of one value agree. The walk carries the
 * nesting depth, which lists, structs and maps raise by one for their items, and the first error
 * ends it. Floats, names and strings are written by free functions that the walk calls.
 */
#include "main/parameter_literal.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "base/float_format.h"
#include "function/function_result.h"

namespace ruvo::main {

namespace {

Unexpected<EngineError> fail(std::string message) { return engine_error(std::move(message)); }

// The kinds without a literal, with the word their error names them by.
constexpr std::pair<ValueKind, std::string_view> kNoLiteral[] = {
    {ValueKind::Blob, "blob"},
    {ValueKind::Date, "date"},
    {ValueKind::Timestamp, "timestamp"},
    {ValueKind::TimestampTz, "timestamp"},
    {ValueKind::TimestampNs, "timestamp"},
    {ValueKind::TimestampMs, "timestamp"},
    {ValueKind::TimestampSec, "timestamp"},
    {ValueKind::Interval, "interval"},
    {ValueKind::InternalID, "internal_id"},
    {ValueKind::Json, "json"},
    {ValueKind::DTime, "dtime"},
    {ValueKind::Union, "union"},
};

// kNoLiteral by kind, for the check every value of a parameter goes
// through (a list of many rows has many values).
constexpr auto kNoLiteralWord = [] {
  // An empty word means the kind has a literal. The array is indexed by the kind's number, so a
  // ValueKind must lie below kNumValueKinds.
  std::array<std::string_view, kNumValueKinds> words{};
  for (const auto& [kind, word] : kNoLiteral) words[static_cast<size_t>(kind)] = word;
  return words;
}();

class LiteralWriter {
 public:
  // `out` null: the value is only checked.
  LiteralWriter(std::string* out, std::string_view parameter) : out_(out), parameter_(parameter) {}

  EngineResult<void> write(const Value& value, size_t depth) {
    // Refusal goes by kind and comes before the switch, which sees only the payload and would
    // treat a refused kind by whatever payload it has.
    if (const std::string_view word = kNoLiteralWord[static_cast<size_t>(value.kind())];
        !word.empty()) {
      return fail("Cannot interpolate parameter of type " + std::string(word) +
                  " into a Cypher literal");
    }
    switch (value_payload(value.kind())) {
      case ValuePayload::None:
        emit("NULL");
        return {};
      case ValuePayload::Bool:
        emit(value.as_bool() ? "TRUE" : "FALSE");
        return {};
      case ValuePayload::Int:
        write_int64(value.as_int64());
        return {};
      case ValuePayload::UInt:
        // The largest Int64 is still written as bare digits, 9223372036854775807; one more becomes
        // cast_uint64('9223372036854775808').
        if (out_ != nullptr) {
          // Beyond Int64 no number literal reads back: the cast from its
          // digits does, exactly.
          const std::string digits = std::to_string(value.as_uint64());
          *out_ += value.as_uint64() > static_cast<uint64_t>(INT64_MAX)
                       ? "cast_uint64('" + digits + "')"
                       : digits;
        }
        return {};
      case ValuePayload::Int128:
        if (out_ != nullptr) append_int128(*out_, value.as_int128());
        return {};
      case ValuePayload::UInt128:
        if (out_ != nullptr) append_uint128(*out_, value.as_uint128());
        return {};
      case ValuePayload::Double:
        return write_float(value.as_double());
      case ValuePayload::Float:
        return write_float(static_cast<double>(value.as_float()));
      case ValuePayload::String:
        if (out_ != nullptr) *out_ += write_string_literal(value.as_string());
        return {};
      case ValuePayload::List:
        return write_list(value.as_list(), depth);
      case ValuePayload::Struct:
        return write_struct(value.as_struct(), depth);
      case ValuePayload::Map:
        return write_map(value.as_map(), depth);
      default:
        return fail("Cannot interpolate parameter of type " +
                    std::string(value_kind_name(value.kind())) + " into a Cypher literal");
    }
  }

 private:
  void write_int64(int64_t v) {
    if (out_ == nullptr) return;
    // The lexer reads "-9223372036854775808" as a negation of a number one
    // above the Int64 range, so the smallest Int64 is written as arithmetic.
    if (v == INT64_MIN) {
      emit("(-9223372036854775807 - 1)");
    } else {
      emit(std::to_string(v));
    }
  }

  EngineResult<void> write_float(double v) {
    // Tested before out_ is looked at, so that check_literal refuses NaN and infinities too.
    if (!std::isfinite(v)) {
      std::string text;
      append_f64_display(text, v);
      return fail("Cannot interpolate parameter $" + std::string(parameter_) + ": " + text +
                  " is not a finite number");
    }
    if (out_ != nullptr) *out_ += float_literal(v);
    return {};
  }

  EngineResult<void> enter(size_t depth) {
    // The outermost container has depth 0, so exactly kMaxParameterNesting containers may stand
    // inside one another; a scalar in the innermost one does not count as a level.
    if (depth >= kMaxParameterNesting) {
      return fail("Cannot interpolate parameter $" + std::string(parameter_) +
                  ": nested deeper than " + std::to_string(kMaxParameterNesting) + " levels");
    }
    return {};
  }

  EngineResult<void> write_list(const std::vector<Value>& items, size_t depth) {
    RUVO_TRY(enter(depth));
    emit('[');
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) emit(", ");
      RUVO_TRY(write(items[i], depth + 1));
    }
    emit(']');
    return {};
  }

  EngineResult<void> write_entry(size_t index, std::string_view key, const Value& value,
                                 size_t depth) {
    // For index 1, the key "a b" and the Int64 2 this appends ", `a b`: 2". The value is one level
    // deeper than the container it belongs to.
    if (index > 0) emit(", ");
    if (out_ != nullptr) *out_ += write_identifier(key);
    emit(": ");
    return write(value, depth + 1);
  }

  EngineResult<void> write_struct(const std::vector<StructField>& fields, size_t depth) {
    RUVO_TRY(enter(depth));
    emit('{');
    for (size_t i = 0; i < fields.size(); ++i) {
      RUVO_TRY(write_entry(i, fields[i].name, fields[i].value, depth));
    }
    emit('}');
    return {};
  }

  EngineResult<void> write_map(const std::vector<MapEntry>& entries, size_t depth) {
    RUVO_TRY(enter(depth));
    // All keys are tested before any entry is written, so a key that is no String is reported
    // ahead of an error in an entry's value, and as_string() below meets Strings only.
    for (const MapEntry& entry : entries) {
      if (entry.key.kind() != ValueKind::String) {
        return fail("Cannot interpolate a map whose key is " + given_value(entry.key) +
                    ": map keys are strings");
      }
    }
    emit('{');
    for (size_t i = 0; i < entries.size(); ++i) {
      RUVO_TRY(write_entry(i, entries[i].key.as_string(), entries[i].value, depth));
    }
    emit('}');
    return {};
  }

  template <typename Text>
  void emit(const Text& text) {
    if (out_ != nullptr) *out_ += text;
  }

  std::string* out_;
  std::string_view parameter_;
};

}  // namespace

std::string float_literal(double v) {
  std::string text;
  append_f64_display(text, v);
  // Without a point or exponent the text would read back as an integer: "3" becomes "3.0", while
  // "0.5" stays as it is.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

bool is_identifier_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_identifier_char(char c) { return is_identifier_start(c) || (c >= '0' && c <= '9'); }

std::string write_identifier(std::string_view name) {
  // An empty name is not plain and comes out as two backticks; "1a" is quoted as well, for its
  // first byte is a digit. The empty test must come first, as name[0] is read after it.
  bool plain = !name.empty() && is_identifier_start(name[0]);
  for (char c : name) plain = plain && is_identifier_char(c);
  if (plain) return std::string(name);
  std::string out;
  out.reserve(name.size() + 2);
  out += '`';
  for (char c : name) {
    out += c;
    if (c == '`') out += '`';  // a doubled backtick reads back as one
  }
  out += '`';
  return out;
}

std::string write_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    // The text it's becomes 'it\'s'. A backslash is doubled, since a single one would escape the
    // byte after it or the closing quote.
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

// Text is appended as the walk goes, so after an error `out` still holds the part written before
// it: a list of 1 and NaN leaves "[1, " behind.
EngineResult<void> append_literal(std::string& out, const Value& value,
                                  std::string_view parameter) {
  return LiteralWriter(&out, parameter).write(value, 0);
}

EngineResult<void> check_literal(const Value& value, std::string_view parameter) {
  return LiteralWriter(nullptr, parameter).write(value, 0);
}

EngineResult<std::string> value_to_literal(const Value& value, std::string_view parameter) {
  std::string out;
  RUVO_TRY(append_literal(out, value, parameter));
  return out;
}

}  // namespace ruvo::main
