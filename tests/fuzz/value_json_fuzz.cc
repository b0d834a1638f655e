// The value JSON form on arbitrary text, as one value and as a row: no
// crash, and what reads writes a text that reads back to the same text.
// The one exception the form has on purpose: a non-finite float is written
// as null, which does not read back (a Float literal beyond the range of a
// Float reads as an infinity).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/value_json.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto value = ruvo::value_json::decode_value(text); value.ok()) {
    std::string written;
    ruvo::value_json::encode_value(*value, written);
    auto again = ruvo::value_json::decode_value(written);
    if (!again.ok()) {
      RUVO_FUZZ_CHECK(written.find("null") != std::string::npos);
      return 0;
    }
    std::string rewritten;
    ruvo::value_json::encode_value(*again, rewritten);
    RUVO_FUZZ_CHECK(rewritten == written);
  }
  if (auto row = ruvo::value_json::decode_row(text); row.ok()) {
    std::string written;
    ruvo::value_json::encode_row(*row, written);
    auto again = ruvo::value_json::decode_row(written);
    RUVO_FUZZ_CHECK(again.ok() || written.find("null") != std::string::npos);
    RUVO_FUZZ_CHECK(!again.ok() || again->size() == row->size());
  }
  return 0;
}
