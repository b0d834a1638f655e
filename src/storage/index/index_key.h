#pragma once

// IndexKey: the order-preserving bytes of one value, the keys of the
// adaptive radix tree. For two values of one kind, comparing their keys as
// unsigned bytes (a proper prefix first) gives the kind's order, and no key
// of a kind is a proper prefix of another key of that kind. Keys carry no
// kind tag. Integers are big-endian; signed ones have their top bit flipped.
//
//   Bool, UInt8, Int8                  1 byte
//   Int16/UInt16, Int32/UInt32/Date    2, 4 bytes
//   Int64, UInt64, Timestamp*, DTime   8 bytes
//   Int128, UInt128                    high 64 bits, then low 64 bits
//   Double, Float                      IEEE bits: negative ones all inverted,
//                                      others with the sign bit flipped
//                                      (-0.0 and +0.0 differ)
//   String, Blob, Json (its compact    bytes escaped (00 -> 01 01,
//   text)                              01 -> 01 02), then a 00 terminator
//   Interval                           months, days (32-bit), micros (64-bit)
//   InternalID                         table id, then offset (64-bit each)
//   Union                              tag length (u32), tag bytes, then the
//                                      inner value's key (if it has one)
//   Null, List, Map, Struct            no key
//
// Key bytes are held in std::string, whose comparison is on unsigned bytes.

#include <optional>
#include <string>

#include "base/value.h"

namespace ruvo::storage {

class IndexKey {
 public:
  // The key of `value`, or none when its kind has none.
  static std::optional<std::string> encode(const Value& value);
  // Appends the key of `value` to `out`; false (nothing appended) when its
  // kind has none.
  static bool append(const Value& value, std::string& out);
};

}  // namespace ruvo::storage
