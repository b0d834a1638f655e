// The catalog file's reader and its consistency check on arbitrary text: no
// crash, and a catalog that reads writes a document that reads back as the
// same catalog.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/catalog.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto catalog = ruvo::Catalog::read_json(text);
  if (!catalog.ok()) return 0;
  (void)catalog->check_consistency();
  const std::string written = catalog->write_json();
  auto again = ruvo::Catalog::read_json(written);
  RUVO_FUZZ_CHECK(again.ok());
  RUVO_FUZZ_CHECK(again->write_json() == written);
  return 0;
}
