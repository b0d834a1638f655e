#include "catalog/case_mapping.h"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <memory>

namespace ruvo {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// One root-locale case map for the process; ICU's mapping functions take it
// as const and may be used from several threads at once.
const UCaseMap* root_case_map() {
  static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> m(ucasemap_open("", 0, &status));
    return U_FAILURE(status) ? nullptr : std::move(m);
  }();
  return map.get();
}

using MapFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view text, MapFn fn) {
  const UCaseMap* map = root_case_map();
  if (map == nullptr || text.empty()) return std::string(text);
  // Full mappings can grow a character to three; start with room for the
  // common case and retry once with the size ICU reports.
  std::string out(text.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = fn(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                         static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return std::string(text);
}

}  // namespace

std::string unicode_to_upper(std::string_view text) {
  return map_case(text, &ucasemap_utf8ToUpper);
}

std::string unicode_to_lower(std::string_view text) {
  return map_case(text, &ucasemap_utf8ToLower);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace ruvo
