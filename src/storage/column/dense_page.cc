/*
 * Builds and reads pages that hold values of one tag in slots of one width: a header, a bitmap of
 * the rows that are not Null, then the payloads cut to their low bytes. A Layout comes from start
 * for a new page or from layout_of for an existing one, and the other functions find their bytes
 * through it. put, widen and trim change page and Layout together, so a Layout copied earlier no
 * longer fits the page afterwards. image_of runs the whole path for a list of values.
 */
#include "storage/column/dense_page.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/checksum.h"
#include "storage/column/value_codec.h"

namespace ruvo::storage::dense {

static_assert(std::endian::native == std::endian::little,
              "dense pages are read by copying little-endian payloads into words");

namespace {

// payload_width by tag: the kinds whose small codec form is their tag and
// a payload of their traits' width.
constexpr std::array<uint8_t, 256> make_widths() {
  // Tags left at 0 have no dense form; layout_of, entry_of_codec and image_of refuse them by that
  // 0.
  std::array<uint8_t, 256> widths{};
  for (const ValueKindTraits& t : kValueKindTraits) {
    const bool small = t.payload == ValuePayload::Bool || t.payload == ValuePayload::Int ||
                       t.payload == ValuePayload::UInt || t.payload == ValuePayload::Double ||
                       t.payload == ValuePayload::Float;
    if (small && t.width >= 1 && t.width <= kMaxWidth) widths[t.codec_tag] = t.width;
  }
  return widths;
}
constexpr std::array<uint8_t, 256> kWidths = make_widths();

uint8_t null_tag() { return value_kind_traits(ValueKind::Null).codec_tag; }

// Widened to 64 bits before adding 7, so a capacity near the top of uint32_t does not wrap; 9 rows
// take 2 bytes.
uint64_t bitmap_bytes(uint32_t capacity) { return (uint64_t{capacity} + 7) / 8; }

// The count shares its word with kFlag, so each write has to set the flag again.
void set_count(std::span<uint8_t> page, uint32_t n) { store_u32(page.data(), n | kFlag); }

// Writes the low n bytes of v at p, least significant first.
void store_low_bytes(uint8_t* p, uint64_t v, uint32_t n) {
  // Bytes of v above n are dropped silently, so callers must first make sure the payload fits in n
  // bytes.
  for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

uint32_t payload_width(uint8_t tag) { return kWidths[tag]; }

std::optional<Entry> entry_of_codec(std::span<const uint8_t> codec) {
  if (codec.empty()) return std::nullopt;
  if (codec[0] == null_tag()) {
    if (codec.size() != 1) return std::nullopt;
    return Entry{};
  }
  const uint32_t full = payload_width(codec[0]);
  // The length must match exactly: codec bytes that are cut short or run on have no entry.
  if (full == 0 || codec.size() != 1 + full) return std::nullopt;
  Entry e;
  e.tag = codec[0];
  e.present = true;
  e.payload = load_le_n(codec.data() + 1, full);
  e.width = significant_width(e.payload);
  return e;
}

std::optional<Entry> entry_of(const Value& value) {
  uint8_t small[value_codec::kMaxSmallEncoded];
  const size_t length = value_codec::encode_small(value, small);
  if (length == 0) return std::nullopt;
  return entry_of_codec(std::span<const uint8_t>(small, length));
}

Result<Layout, std::string> layout_of(std::span<const uint8_t> page) {
  if (page.size() < kHeaderSize) return make_unexpected(std::string("page too small"));
  Layout l;
  l.count = count_of(page);
  l.tag = page[4];
  l.width = page[5];
  l.full = payload_width(l.tag);
  const auto bad = [](const std::string& what) {
    return make_unexpected("corrupt dense page header: " + what);
  };
  if (l.full == 0) return bad("tag " + std::to_string(l.tag) + " has no dense form");
  // Width is checked against the tag's full width before capacity is derived from it.
  if (l.width < 1 || l.width > l.full) {
    return bad("width " + std::to_string(l.width) + " for values of " + std::to_string(l.full) +
               " bytes");
  }
  if (page[6] != 0 || page[7] != 0) return bad("reserved bytes are not zero");
  l.capacity = capacity(page.size(), l.width);
  if (l.count > l.capacity) {
    return bad("count " + std::to_string(l.count) + " exceeds " + std::to_string(l.capacity) +
               " values of width " + std::to_string(l.width));
  }
  // The payloads start behind a bitmap sized for the capacity, not the count, so appending never
  // moves them. The page must therefore be read at the same size it was written with.
  l.payload_at = kHeaderSize + bitmap_bytes(l.capacity);
  return l;
}

Layout start(std::span<uint8_t> page, uint8_t tag, uint32_t width) {
  // Only the header is written; bitmap and payload bytes keep what they held, so widen clears them
  // beforehand and image_of starts from a zeroed page.
  set_count(page, 0);
  page[4] = tag;
  page[5] = static_cast<uint8_t>(width);
  page[6] = 0;
  page[7] = 0;
  Layout l;
  l.tag = tag;
  l.width = width;
  l.full = payload_width(tag);
  l.capacity = capacity(page.size(), width);
  l.payload_at = kHeaderSize + bitmap_bytes(l.capacity);
  return l;
}

bool put(std::span<uint8_t> page, Layout& layout, const Entry& entry) {
  if (layout.count >= layout.capacity) return false;
  // A Null passes whatever the page's tag. A false for too great a width leaves the page
  // unchanged, so the caller can widen it and put the entry again.
  if (entry.present && (entry.tag != layout.tag || entry.width > layout.width)) return false;
  const uint32_t i = layout.count;
  uint8_t& bits = page[kHeaderSize + i / 8];
  const uint8_t bit = static_cast<uint8_t>(1u << (i % 8));
  // Row 10 is bit 2 of bitmap byte 1. A Null clears its bit explicitly, as the byte may hold an
  // old one, and still takes a full slot so that later rows stay at i * width.
  bits = entry.present ? (bits | bit) : (bits & ~bit);
  store_low_bytes(page.data() + layout.payload_at + uint64_t{i} * layout.width, entry.payload,
                  layout.width);
  set_count(page, ++layout.count);
  return true;
}

bool widen(std::span<uint8_t> page, Layout& layout, uint32_t width) {
  if (width <= layout.width) return true;
  // Wider slots mean fewer of them, so the rows already held must fit the new capacity; this is
  // decided before the page is touched.
  if (width > layout.full || layout.count > capacity(page.size(), width)) return false;
  const uint64_t n = layout.count;
  std::vector<uint64_t> payloads(n);
  // Payloads and bits are copied out first because old and new slots overlap: going from width 1
  // to 2, row 5 moves from offset 5 to offset 10, and the payload start can shift too.
  for (uint64_t i = 0; i < n; ++i) payloads[i] = layout.payload(page, i);
  std::vector<uint8_t> bits(page.begin() + kHeaderSize,
                            page.begin() + static_cast<ptrdiff_t>(kHeaderSize + (n + 7) / 8));
  std::fill(page.begin() + kHeaderSize, page.end(), 0);
  Layout wide = start(page, layout.tag, width);
  std::copy(bits.begin(), bits.end(), page.begin() + kHeaderSize);
  for (uint64_t i = 0; i < n; ++i) {
    store_low_bytes(page.data() + wide.payload_at + i * width, payloads[i], width);
  }
  wide.count = static_cast<uint32_t>(n);
  // start has set the stored count to 0, so it is written again once the rows are back.
  set_count(page, wide.count);
  layout = wide;
  return true;
}

void trim(std::span<uint8_t> page, Layout& layout, uint32_t keep) {
  if (keep >= layout.count) return;
  // Going from 10 rows to 6 clears bits 6 and 7 of the first bitmap byte and bits 0 and 1 of the
  // second. The old count is needed here and for the payload bytes, so it is replaced last.
  for (uint64_t i = keep; i < layout.count; ++i) {
    page[kHeaderSize + i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
  }
  std::fill(page.begin() + static_cast<ptrdiff_t>(layout.used(keep)),
            page.begin() + static_cast<ptrdiff_t>(layout.used(layout.count)), 0);
  layout.count = keep;
  set_count(page, keep);
}

uint32_t crc(std::span<const uint8_t> page, const Layout& layout, uint32_t n) {
  uint8_t header[kHeaderSize];
  std::memcpy(header, page.data(), kHeaderSize);
  // The sum is taken as if the page held n rows, whatever its own count says, so rows appended
  // later at the same width do not change it.
  store_u32(header, n | kFlag);
  uint32_t sum = crc32_of(std::span<const uint8_t>(header, kHeaderSize));
  // The bitmap's bytes up to the n-th bit, the bits past it as zeros.
  const uint64_t whole = n / 8;
  sum = crc32_of(page.subspan(kHeaderSize, whole), sum);
  if (n % 8 != 0) {
    // For n = 10 one whole byte is summed, then the next one masked with 3, which hides the bits
    // of later rows.
    const uint8_t last = page[kHeaderSize + whole] & static_cast<uint8_t>((1u << (n % 8)) - 1);
    sum = crc32_of(std::span<const uint8_t>(&last, 1), sum);
  }
  return crc32_of(page.subspan(layout.payload_at, uint64_t{n} * layout.width), sum);
}

bool decode(std::span<const uint8_t> page, const Layout& layout, uint64_t i, Value& out) {
  if (!layout.present(page, i)) {
    // A Null keeps zeros in its payload.
    out = Value::null();
    // A Null over a non-zero payload gives false, though out has already been set.
    return layout.payload(page, i) == 0;
  }
  uint8_t codec[1 + kMaxWidth] = {};
  codec[0] = layout.tag;
  // The bytes past the stored width stay zero: at width 2 and full width 8, two bytes are copied
  // and six zeros complete the payload.
  std::memcpy(codec + 1, page.data() + layout.payload_at + i * layout.width, layout.width);
  return value_codec::decode_fixed(std::span<const uint8_t>(codec, 1 + layout.full), out) ==
         1 + layout.full;
}

std::optional<std::vector<uint8_t>> image_of(std::span<const Value> values, uint64_t page_size,
                                             uint8_t tag, uint32_t least_width) {
  uint32_t width = std::max<uint32_t>(least_width, 1);
  std::vector<Entry> entries;
  entries.reserve(values.size());
  for (const Value& value : values) {
    const std::optional<Entry> e = entry_of(value);
    if (!e) return std::nullopt;
    if (e->present) {
      // A tag of 0 leaves the choice to the first value that is not Null; the others must then
      // match it.
      if (tag != 0 && e->tag != tag) return std::nullopt;
      tag = e->tag;
      width = std::max(width, e->width);
    }
    entries.push_back(*e);
  }
  if (payload_width(tag) == 0 || values.size() > capacity(page_size, width)) return std::nullopt;
  std::vector<uint8_t> page(page_size, 0);
  Layout l = start(page, tag, width);
  // Tag, greatest width and row count were settled above, so put cannot refuse an entry and its
  // result is not looked at.
  for (const Entry& e : entries) put(page, l, e);
  return page;
}

}  // namespace ruvo::storage::dense
