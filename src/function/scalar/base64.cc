/*
 * Converts bytes to Base64 text and back, three bytes to four symbols at a time through a 24-bit
 * accumulator. One alphabet string drives both ways: encoding indexes it, and decoding uses the
 * reverse table built from it. Decoding runs the full groups first and then the final group, which
 * alone may hold padding, and it stops at the first fault with a message giving the cause.
 */
#include "function/scalar/base64.h"

#include <array>
#include <bitset>
#include <cstdio>

#include "base/utf8.h"
#include "function/function_result.h"

namespace ruvo::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

// Built at compile time. Symbol values are 0 to 63, so 0xFF cannot clash with one; '=' is not in
// the alphabet and stays kInvalid, which makes padding before the final group an invalid symbol.
constexpr std::array<uint8_t, 256> kDecodeTable = [] {
  std::array<uint8_t, 256> t{};
  t.fill(kInvalid);
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  }
  return t;
}();

std::string invalid_symbol(size_t offset, uint8_t byte) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

std::string invalid_last_symbol(size_t offset, uint8_t byte) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%#4x", unsigned{byte});
  std::string shown;
  append_utf8_lossy(shown, &byte, 1);
  const std::string bits = std::bitset<8>(kDecodeTable[byte]).to_string();
  return "Invalid last symbol " + std::string(hex) + " ('" + shown + "') at offset " +
         std::to_string(offset) + ", decoded as 0b" + bits + ".";
}

}  // namespace

std::string encode(const std::vector<uint8_t>& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: the single byte 0x41 gives n = 0x410000, symbol values 16
    // and 16, hence "QQ==".
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : kPad;
    out += kPad;
  }
  return out;
}

Result<std::vector<uint8_t>, std::string> decode(std::string_view text) {
  // The final group (the last 1 to 4 symbols) may carry padding; every
  // symbol before it must be of the alphabet.
  const size_t n = text.size();
  // A length divisible by 4 still leaves a whole group of 4 for the padding checks; empty text has
  // no tail and decodes to no bytes.
  const size_t tail = n == 0 ? 0 : (n % 4 == 0 ? 4 : n % 4);
  const size_t body = n - tail;
  std::vector<uint8_t> out;
  out.reserve(n / 4 * 3 + 3);
  for (size_t i = 0; i < body; i += 4) {
    uint32_t acc = 0;
    for (size_t k = 0; k < 4; ++k) {
      const auto b = static_cast<uint8_t>(text[i + k]);
      if (kDecodeTable[b] == kInvalid) return fail(invalid_symbol(i + k, b));
      acc = (acc << 6) | kDecodeTable[b];
    }
    out.push_back(static_cast<uint8_t>(acc >> 16));
    out.push_back(static_cast<uint8_t>(acc >> 8));
    out.push_back(static_cast<uint8_t>(acc));
  }
  uint32_t acc = 0;
  size_t symbols = 0, pads = 0, first_pad = 0;
  uint8_t last = 0;
  for (size_t k = 0; k < tail; ++k) {
    const auto b = static_cast<uint8_t>(text[body + k]);
    if (b == kPad) {
      // Padding may only stand in the last two places of a group.
      if (k < 2) return fail(invalid_symbol(body + (pads > 0 ? first_pad : k), b));
      if (pads++ == 0) first_pad = k;
      continue;
    }
    if (pads > 0) return fail(invalid_symbol(body + first_pad, kPad));
    if (kDecodeTable[b] == kInvalid) return fail(invalid_symbol(body + k, b));
    // Symbols fill the 24 bits from the top, at shifts 18, 12, 6 and 0.
    acc |= uint32_t{kDecodeTable[b]} << (18 - 6 * symbols);
    last = b;
    ++symbols;
  }
  if (symbols == 1) return fail("Invalid input length: " + std::to_string(n));
  if ((symbols + pads) % 4 != 0) return fail(std::string("Invalid padding"));
  const size_t bytes = symbols * 6 / 8;
  // Bits below the last whole byte must be zero. "QR==" yields one byte, so the mask is 0xFFFF; R
  // is 17, its low bits leave 0x1000, and the text is refused.
  const uint32_t unused_mask = bytes == 0 ? 0 : (uint32_t{1} << (24 - 8 * bytes)) - 1;
  if ((acc & unused_mask) != 0) return fail(invalid_last_symbol(body + symbols - 1, last));
  for (size_t k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(acc >> (16 - 8 * k)));
  return out;
}

}  // namespace ruvo::base64
