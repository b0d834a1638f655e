/*
 * Builds the byte strings that stand for rows and tokens in the index, keeping no state between
 * calls.
 */
#include "fts/index_terms.h"

#include <cstdio>

#include "base/hash.h"

namespace ruvo::fts {

std::string doc_id_term(uint64_t row) { return "QD:" + std::to_string(static_cast<int64_t>(row)); }

std::string text_term(std::string_view prefix, std::string_view token) {
  std::string term(prefix);
  if (prefix.size() + token.size() <= kMaxTermBytes) {
    term += token;
    return term;
  }
  // token[cut] is the first byte dropped; while it continues a character the cut moves back, so a
  // three-byte character starting at 199 gives a cut of 199.
  size_t cut = kCutTermBytes;
  while (cut > 0 && (static_cast<unsigned char>(token[cut]) & 0xC0) == 0x80) --cut;
  term += token.substr(0, cut);
  // 0xFF never occurs in UTF-8, so a shortened term cannot equal the whole term of a valid token.
  term += '\xff';
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash13(token)));
  term += hex;
  return term;
}

std::string encode_row(uint64_t row) {
  std::string bytes(8, '\0');
  for (int i = 7; i >= 0; --i, row >>= 8) bytes[i] = static_cast<char>(row & 0xFF);
  return bytes;
}

std::optional<uint64_t> decode_row(std::string_view bytes) {
  if (bytes.size() != 8) return std::nullopt;
  uint64_t row = 0;
  // Without the unsigned cast a byte of 0x80 or more could sign-extend and overwrite the higher
  // bytes already gathered.
  for (char c : bytes) row = (row << 8) | static_cast<unsigned char>(c);
  return row;
}

}  // namespace ruvo::fts
