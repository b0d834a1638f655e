#pragma once

// The binary value codec: the storage engine's form of one Value, a tag byte
// followed by a payload, self-delimiting so that values can be written back
// to back. Column pages, column files, overflow files, log records and undo
// bytes all hold values in this form; these functions are its only writer and
// reader.
//
// Integers and floats are little-endian; lengths and counts are u32. Tags
// follow the ValueKind numbers up to 22 (InternalID); List, Map and Struct
// take 23..25 and UInt128, Json, DTime and Union 26..29. Tags 30..255 are
// unassigned.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/value.h"

namespace ruvo::storage::value_codec {

inline constexpr uint8_t kTagList = 23;
inline constexpr uint8_t kTagMap = 24;
inline constexpr uint8_t kTagStruct = 25;
inline constexpr uint8_t kTagUInt128 = 26;
inline constexpr uint8_t kTagJson = 27;
inline constexpr uint8_t kTagDTime = 28;
inline constexpr uint8_t kTagUnion = 29;

// The deepest nesting of List, Map, Struct and Union that the decoder
// follows. Deeper input is refused, so damaged bytes cannot exhaust the stack;
// check_encodable refuses values that the decoder would refuse.
inline constexpr size_t kMaxNestingDepth = 256;

// A text, byte string, field name or tag name must be shorter than 4 GiB,
// and a List, Map or Struct hold fewer than 2^32 members: the u32 length and
// count fields cannot say more.
inline constexpr uint64_t kMaxLength = 0xFFFFFFFFull;

enum class DecodeErrorKind : uint8_t { EndOfData, InvalidData };

struct DecodeError {
  DecodeErrorKind kind = DecodeErrorKind::EndOfData;
  std::string message;
  const std::string& to_string() const { return message; }
};

// The tag byte of a kind.
uint8_t tag_of(ValueKind kind);

// Appends the encoding of value to out. Never fails; a value that
// check_encodable refuses is written in a form that does not read back, so
// callers that persist values check them first.
void encode_value(std::vector<uint8_t>& out, const Value& value);

// The longest form encode_small writes.
inline constexpr size_t kMaxSmallEncoded = 9;

// Writes the codec bytes of a value whose form is its tag and at most eight
// payload bytes (Null, Bool, the integer, date and time kinds up to 64 bits,
// Double, Float) into out and returns their count: the bytes encode_value
// appends for it. 0, and nothing written, for every other kind.
size_t encode_small(const Value& value, uint8_t (&out)[kMaxSmallEncoded]);

// Writes the codec bytes of a value that encode_small takes, or of a text
// kind (its tag, u32 length and bytes), at the start of `room` and returns
// their count: the bytes encode_value appends for it. 0, and nothing
// written, for every other kind and when the bytes do not fit the room.
size_t encode_flat(const Value& value, std::span<uint8_t> room);

// encode_value of each value in turn.
void encode_values(std::vector<uint8_t>& out, std::span<const Value* const> values);

// Decodes the value that starts at pos and, on success, moves pos to the
// first byte after it. After an error pos is meaningless.
Result<Value, DecodeError> decode_value(std::span<const uint8_t> bytes, size_t& pos);

// Exactly `count` values decoded one after another from bytes: a value with
// no bytes left, and every value from the first that fails to decode on, is
// Null. Empty bytes or a count of 0 give an empty list.
std::vector<Value> decode_values(std::span<const uint8_t> bytes, size_t count);

// Decodes a value of a fixed-width kind (every kind but String, Blob, Json,
// List, Map, Struct and Union) from the start of bytes into out, without
// building an error on the way, and returns the number of bytes it took
// (what decode_value would advance by). 0 when the value is of another kind
// or its bytes are short; decode_value then gives the value or the error.
size_t decode_fixed(std::span<const uint8_t> bytes, Value& out);

// Whether value reads back unchanged after encode_value: every length and
// count within kMaxLength and nesting within kMaxNestingDepth. The error is a
// sentence naming the offending part.
// max_length lowers the length limit (for tests).
Result<void, std::string> check_encodable(const Value& value, uint64_t max_length = kMaxLength);

// Appends the UTF-8 text of bytes, each maximal ill-formed subsequence
// replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::span<const uint8_t> bytes);

}  // namespace ruvo::storage::value_codec
