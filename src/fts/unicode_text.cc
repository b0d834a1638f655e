/*
 * Lower-cases UTF-8 text and walks and classifies its characters, with ASCII decided by plain
 * comparisons and the rest left to ICU.
 */
#include "fts/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace ruvo::fts {

void lower_case(std::string& text, std::string& scratch) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return;
  }
  // toUTF8String appends, so leftovers from an earlier call would end up in the result.
  scratch.clear();
  // The root locale keeps the mapping independent of the process's default locale, such as Turkish
  // with its dotless i.
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(scratch);
  text.swap(scratch);
}

int32_t next_char(std::string_view text, size_t& pos) {
  int32_t c;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(pos);
  // U8_NEXT reads the first byte without a bounds check, so pos must be below text.size().
  U8_NEXT(s, i, static_cast<int32_t>(text.size()), c);
  pos = static_cast<size_t>(i);
  return c;
}

bool is_word_char(int32_t c) {
  if (c < 0) return false;
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace ruvo::fts
