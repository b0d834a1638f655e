/*
 * Quotes text by copying unescaped stretches whole, breaking them only where a byte needs an
 * escape.
 */
#include "common/debug_string.h"

namespace ruvo {

void append_debug_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* run = s.data();
  const char* end = s.data() + s.size();
  for (const char* p = run; p < end; ++p) {
    // Unsigned, so that bytes from 0x80 up do not turn negative and pass for control bytes.
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != 0x7f && c != '"' && c != '\\') continue;
    out.append(run, p);
    run = p + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case 0:
        out.append("\\0");
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out.append("\\u{");
        if (c >= 16) out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
        out.push_back('}');
      }
    }
  }
  // The stretch after the last escape, or the whole text when none was needed.
  out.append(run, end);
  out.push_back('"');
}

}  // namespace ruvo
