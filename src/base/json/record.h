#pragma once

// Reading one record (a struct of named members) with the reader's refusal
// texts. A record comes as an object, its members by name in any order, or as
// an array of the member values in declaration order:
//   - object: unknown members are skipped (their values must still be valid
//     JSON), or refused with "unknown field `{}`" when the shape says so; a
//     member given twice fails at once with "duplicate field `{}`";
//     at the end the first absent member that has neither an optional type
//     nor a default fails with "missing field `{}`";
//   - array: an array that ends before a member without a default fails with
//     "invalid length {}, expected {}" naming that member's position;
//     members with a default may be left off the end; elements beyond the
//     last member fail with "trailing characters";
//   - any other value: "invalid type: {}, expected {}" with the struct text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json/reader.h"
#include "base/result.h"

namespace ruvo::json {

struct RecordShape {
  std::string_view struct_text;              // "struct X": a value of the wrong JSON type
  std::string_view length_text;              // "struct X with N elements": a short array
  std::span<const std::string_view> fields;  // at most 32, in declaration order
  // Members of optional type: missing in the object form means absent.
  uint32_t optional_mask = 0;
  // Members with a default: missing in the object form, or in the array
  // form after the array has ended, means the default; null is still refused.
  uint32_t default_mask = 0;
  // Whether a member of another name is refused rather than skipped.
  bool refuse_unknown = false;
};

// Reads one record; read_field(i) reads the value of member i at the
// reader's position into the caller's record. Members left out keep what the
// caller's record holds (its defaults).
template <typename ReadField>
Result<void, JsonError> read_record(Reader& r, const RecordShape& shape, ReadField&& read_field) {
  const size_t n = shape.fields.size();
  RUVO_ASSIGN_OR_RETURN(Token tok, r.peek_value());
  if (tok == Token::Object) {
    RUVO_TRY(r.begin_object(shape.struct_text));
    uint32_t seen = 0;
    for (bool first = true;; first = false) {
      RUVO_ASSIGN_OR_RETURN(std::optional<std::string> key, r.object_next_key(first));
      if (!key) break;
      size_t index = n;
      for (size_t i = 0; i < n; ++i) {
        if (shape.fields[i] == *key) {
          index = i;
          break;
        }
      }
      if (index == n) {
        if (shape.refuse_unknown) return make_unexpected(r.unknown_field(*key));
        RUVO_TRY(r.skip_value());
        continue;
      }
      const uint32_t bit = uint32_t{1} << index;
      if (seen & bit) return make_unexpected(r.duplicate_field(shape.fields[index]));
      seen |= bit;
      RUVO_TRY(read_field(index));
    }
    const uint32_t may_miss = shape.optional_mask | shape.default_mask;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t bit = uint32_t{1} << i;
      if (!(seen & bit) && !(may_miss & bit)) {
        return make_unexpected(r.missing_field(shape.fields[i]));
      }
    }
    return {};
  }
  if (tok == Token::Array) {
    RUVO_TRY(r.begin_array(shape.struct_text));
    for (size_t i = 0; i < n; ++i) {
      RUVO_ASSIGN_OR_RETURN(bool more, r.array_next(i == 0));
      if (!more) {
        // The array has ended (and been left); the rest must have defaults.
        for (size_t j = i; j < n; ++j) {
          if (!(shape.default_mask & (uint32_t{1} << j))) {
            return make_unexpected(r.invalid_length(j, shape.length_text));
          }
        }
        return {};
      }
      RUVO_TRY(read_field(i));
    }
    return r.end_array();
  }
  return make_unexpected(r.invalid_type(shape.struct_text));
}

}  // namespace ruvo::json
