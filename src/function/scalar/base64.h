#pragma once

// Base64 of RFC 4648 (standard alphabet, "=" padding). Encoding always pads;
// decoding requires canonical padding and zero trailing bits, and describes
// what it refused:
//   "Invalid symbol {byte}, offset {offset}."
//   "Invalid input length: {length}"
//   "Invalid padding"
//   "Invalid last symbol {0xNN} ('{char}') at offset {offset}, decoded as {0b..}."

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ruvo::base64 {

std::string encode(const std::vector<uint8_t>& bytes);
Result<std::vector<uint8_t>, std::string> decode(std::string_view text);

}  // namespace ruvo::base64
