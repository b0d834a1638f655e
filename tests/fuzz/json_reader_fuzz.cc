// The JSON reader on arbitrary text: no crash, and a document that reads
// writes a text that reads back as the same document.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/json_doc.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = ruvo::json::parse_document(text);
  if (!doc.ok()) return 0;
  std::string written;
  doc->write(written);
  auto again = ruvo::json::parse_document(written);
  RUVO_FUZZ_CHECK(again.ok());
  std::string rewritten;
  again->write(rewritten);
  RUVO_FUZZ_CHECK(rewritten == written);
  return 0;
}
