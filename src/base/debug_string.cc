/*
 * Quotes text in a single pass, copying unescaped stretches whole. run marks the first byte not
 * yet written: an escape first flushes the bytes from run up to p, then moves run past what it
 * replaced.
 */
#include "base/debug_string.h"

namespace ruvo {

void append_debug_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* run = s.data();
  const char* end = s.data() + s.size();
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char* p = run; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == 0xC2 && p + 1 < end) {
      // U+0080 to U+009F are encoded as C2 80 to C2 9F.
      const auto c1 = static_cast<unsigned char>(p[1]);
      if (c1 >= 0x80 && c1 <= 0x9F) {
        out.append(run, p);
        out.append("\\u{");
        out.push_back(kHex[c1 >> 4]);
        out.push_back(kHex[c1 & 15]);
        out.push_back('}');
        ++p;
        run = p + 1;
      }
      // For other characters the C2 byte stays in the run and the next byte is examined by itself.
      continue;
    }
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
        out.append("\\u{");
        if (c >= 16) out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
        out.push_back('}');
      }
    }
  }
  out.append(run, end);
  out.push_back('"');
}

}  // namespace ruvo
