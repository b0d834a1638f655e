// The binary value codec on arbitrary bytes: no crash and no exhausted
// memory, and every value that decodes encodes to bytes that decode to the
// same encoding.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "storage/column/value_codec.h"

using ruvo::storage::value_codec::decode_value;
using ruvo::storage::value_codec::encode_value;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t start = pos;
    auto value = decode_value(bytes, pos);
    if (!value.ok()) break;
    RUVO_FUZZ_CHECK(pos > start && pos <= bytes.size());
    std::vector<uint8_t> encoded;
    encode_value(encoded, *value);
    size_t again_pos = 0;
    auto again = decode_value(encoded, again_pos);
    RUVO_FUZZ_CHECK(again.ok());
    RUVO_FUZZ_CHECK(again_pos == encoded.size());
    std::vector<uint8_t> reencoded;
    encode_value(reencoded, *again);
    RUVO_FUZZ_CHECK(reencoded == encoded);
  }
  return 0;
}
