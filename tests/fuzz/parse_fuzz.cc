// The parse entry on arbitrary text: no crash, no hang, and a tree whose
// statement covers text inside the input.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "parser/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = ruvo::parser::parse_query(text);
  if (parsed.ok()) {
    RUVO_FUZZ_CHECK(parsed->statement().text().size() <= size);
  } else {
    RUVO_FUZZ_CHECK(!parsed.error().message().empty());
  }
  return 0;
}
