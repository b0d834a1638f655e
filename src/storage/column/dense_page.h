#pragma once

// The dense form of a column page: values of one fixed-width kind, each
// payload cut to one stored width, with no per-value offsets. A page of the
// offset form (page.h) counts at most 256 values, so the high bit of the
// count word tells the forms apart. Little-endian:
//
//   bytes 0..3   u32 count | kFlag
//   byte 4       the codec tag of the page's kind
//   byte 5       the stored width w of each payload, 1 to the kind's width
//   bytes 6..7   zero
//   bytes 8..    the presence bitmap, room for capacity(size, w) bits: bit i
//                (byte 8 + i / 8, bit i % 8) is set when value i is not Null
//   then         the payloads, w bytes each: the low w bytes of the codec
//                payload (its other bytes are zero); a Null's are zero
//
// Bits and payload bytes past the count are zero. The bytes in use are the
// header, the bitmap bytes up to the count and the payloads up to the
// count; the page's checksum covers those (crc). Only the kinds whose codec
// form is their tag and at most 8 payload bytes take this form (Bool, the
// integer, date and time kinds up to 64 bits, Double, Float).

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "base/byte_coding.h"
#include "base/result.h"
#include "base/value.h"

namespace ruvo::storage::dense {

inline constexpr uint32_t kFlag = 0x80000000u;
inline constexpr uint64_t kHeaderSize = 8;
inline constexpr uint32_t kMaxWidth = 8;

inline bool is_dense(std::span<const uint8_t> page) { return (load_u32(page.data()) & kFlag) != 0; }

// The values a page holds, in either form.
inline uint32_t count_of(std::span<const uint8_t> page) { return load_u32(page.data()) & ~kFlag; }

// The values a dense page of `page_size` bytes holds at stored width w.
inline uint32_t capacity(uint64_t page_size, uint32_t width) {
  return page_size <= kHeaderSize
             ? 0
             : static_cast<uint32_t>((page_size - kHeaderSize) * 8 / (uint64_t{8} * width + 1));
}

// The most values any page of `page_size` bytes holds (dense, width 1).
inline uint64_t max_values(uint64_t page_size) { return capacity(page_size, 1); }

// The payload width of the kind of a codec tag when its values may be kept
// in a dense page (1 to 8); 0 otherwise.
uint32_t payload_width(uint8_t tag);

// The bytes a payload needs: its position of the last non-zero byte plus
// one, at least 1.
inline uint32_t significant_width(uint64_t payload) {
  return payload == 0 ? 1 : static_cast<uint32_t>((std::bit_width(payload) + 7) / 8);
}

// One value as a dense page keeps it. A Null (present false) fits a page
// of any kind.
struct Entry {
  uint8_t tag = 0;
  bool present = false;
  uint32_t width = 1;  // significant_width(payload)
  uint64_t payload = 0;
};

// The entry of a value; none when its kind has no dense form.
std::optional<Entry> entry_of(const Value& value);
// The entry of a value's codec bytes (its tag and payload, as a whole);
// none when they are not one value of a kind with a dense form.
std::optional<Entry> entry_of_codec(std::span<const uint8_t> codec);

// Where the parts of a dense page lie, from its header.
struct Layout {
  uint8_t tag = 0;
  uint32_t width = 0;  // stored width
  uint32_t full = 0;   // payload_width(tag)
  uint32_t count = 0;
  uint32_t capacity = 0;
  uint64_t payload_at = 0;

  bool present(std::span<const uint8_t> page, uint64_t i) const {
    return ((page[kHeaderSize + i / 8] >> (i % 8)) & 1) != 0;
  }
  uint64_t payload(std::span<const uint8_t> page, uint64_t i) const {
    return load_le_n(page.data() + payload_at + i * width, width);
  }
  // The bytes in use by the first n values, the header's included.
  uint64_t used(uint64_t n) const { return payload_at + n * width; }
};

// The layout of a page with the flag, its header checked against the
// page's size: the message ("corrupt dense page header: ...") on damage.
Result<Layout, std::string> layout_of(std::span<const uint8_t> page);

// Makes `page` (zeros) an empty dense page of the kind of `tag` at width w.
Layout start(std::span<uint8_t> page, uint8_t tag, uint32_t width);

// Puts an entry as value layout.count of the page; false, the page
// unchanged, when it is full or the entry is of another kind or wider.
bool put(std::span<uint8_t> page, Layout& layout, const Entry& entry);

// Lays the page's values out again at a larger stored width; false, the
// page unchanged, when they do not fit there.
bool widen(std::span<uint8_t> page, Layout& layout, uint32_t width);

// Cuts the values from `keep` on off the page (keep <= count).
void trim(std::span<uint8_t> page, Layout& layout, uint32_t keep);

// The CRC-32 of the bytes the first n values use (n <= count), the count
// word saying n: the checksum of the page as it was with n values.
uint32_t crc(std::span<const uint8_t> page, const Layout& layout, uint32_t n);

// Value i (< count) of a dense page: false when its bytes are not a value
// of the page's kind.
bool decode(std::span<const uint8_t> page, const Layout& layout, uint64_t i, Value& out);

// The image of a dense page holding `values`, at the least width they
// take but no less than `least_width`; none when one of them has no dense
// form, they are of two kinds, `tag` (when not 0) differs from theirs, or
// they do not fit one page. An all-Null run takes `tag`.
std::optional<std::vector<uint8_t>> image_of(std::span<const Value> values, uint64_t page_size,
                                             uint8_t tag, uint32_t least_width);

// The payloads of values [first, first + n) of a dense page, widened to 8
// bytes, into out[0 .. n); each presence into present[0 .. n) when it is
// given. False when a Null is among them and present is not given.
template <typename Word>
bool words(std::span<const uint8_t> page, const Layout& layout, uint64_t first, uint64_t n,
           Word* out, uint8_t* present) {
  static_assert(sizeof(Word) == 8);
  const uint8_t* bits = page.data() + kHeaderSize;
  for (uint64_t i = first; i < first + n; ++i) {
    const uint8_t bit = (bits[i / 8] >> (i % 8)) & 1;
    if (present != nullptr) {
      present[i - first] = bit;
    } else if (bit == 0) {
      return false;
    }
  }
  const uint8_t* p = page.data() + layout.payload_at + first * layout.width;
  const auto lay = [&]<uint32_t W>() {
    for (uint64_t i = 0; i < n; ++i, p += W) {
      uint64_t word = 0;
      std::memcpy(&word, p, W);
      out[i] = std::bit_cast<Word>(word);
    }
  };
  switch (layout.width) {
    case 1:
      lay.template operator()<1>();
      break;
    case 2:
      lay.template operator()<2>();
      break;
    case 3:
      lay.template operator()<3>();
      break;
    case 4:
      lay.template operator()<4>();
      break;
    case 5:
      lay.template operator()<5>();
      break;
    case 6:
      lay.template operator()<6>();
      break;
    case 7:
      lay.template operator()<7>();
      break;
    default:
      lay.template operator()<8>();
      break;
  }
  return true;
}

}  // namespace ruvo::storage::dense
