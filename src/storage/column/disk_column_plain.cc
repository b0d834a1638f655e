// The bulk reads of DiskColumn, over rows a run of pages at a time: as
// values (read_each, read_values), or laid out in plain forms (read_words,
// read_texts) with no Value made per row.

#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "base/byte_coding.h"
#include "base/utf8.h"
#include "storage/buffer/page.h"
#include "storage/column/compression.h"
#include "storage/column/dense_page.h"
#include "storage/column/disk_column.h"

namespace ruvo::storage {

namespace {

// The stored forms of rows [row, stop) of page p, whose first row is
// `page_first`, handed to each(stored) in order while it returns true;
// false when a slot's bounds do not hold (read_each names the damage) or
// each() stopped.
template <typename Each>
bool each_stored(std::span<const uint8_t> page, uint64_t page_first, uint64_t row, uint64_t stop,
                 Each&& each) {
  uint64_t from =
      row == page_first ? 0 : page::end_offset(page, static_cast<uint32_t>(row - page_first - 1));
  for (; row < stop; ++row) {
    const uint64_t to = page::end_offset(page, static_cast<uint32_t>(row - page_first));
    if (to < from || page::kHeaderSize + to > page.size()) return false;
    if (!each(page.subspan(page::kHeaderSize + from, to - from))) return false;
    from = to;
  }
  return true;
}

// The words of rows [row, stop) of a page (whose first row is `page_first`)
// when every one is stored in the same number of bytes: the tag, then (packed)
// the count k of payload bytes, then the payload's low bytes, little-endian.
// Their end offsets then follow from the first value's start, and the page
// decodes in one pass with no branch per value. False, with nothing
// appended, when the page is laid out otherwise (a Null among the values, a
// packed page whose values keep different counts, damage): the caller then
// takes the values one at a time.
template <typename Word>
bool uniform_words(std::span<const uint8_t> page, uint64_t page_first, uint64_t row, uint64_t stop,
                   uint8_t tag, bool packed, bool float_packed, std::vector<Word>& words,
                   std::vector<uint8_t>* present) {
  const uint32_t local = static_cast<uint32_t>(row - page_first);
  const uint64_t n = stop - row;
  const uint64_t from = local == 0 ? 0 : page::end_offset(page, local - 1);
  const uint8_t* values = page.data() + page::kHeaderSize;
  const uint64_t room = page.size() - page::kHeaderSize;
  if (n == 0 || from + 2 > room) return false;
  const uint64_t k = packed ? values[from + 1] : 8;
  if (k == 0 || k > 8 || (float_packed && k != 8)) return false;
  const uint64_t stride = packed ? 2 + k : 9;
  const uint64_t skip = packed ? 2 : 1;
  if (from + n * stride > room) return false;
  bool sound = true;
  for (uint64_t i = 0; i < n; ++i) {
    sound &= page::end_offset(page, static_cast<uint32_t>(local + i)) == from + stride * (i + 1);
  }
  if (!sound) return false;
  const size_t base = words.size();
  words.resize(base + n);
  Word* out = words.data() + base;
  const uint8_t* s = values + from;
  if (k == 8) {
    for (uint64_t i = 0; i < n; ++i, s += stride) {
      sound &= s[0] == tag && (!packed || s[1] == 8);
      out[i] = std::bit_cast<Word>(load_u64(s + skip));
    }
  } else {
    for (uint64_t i = 0; i < n; ++i, s += stride) {
      sound &= s[0] == tag && s[1] == k;
      uint8_t bytes[8] = {};
      std::memcpy(bytes, s + skip, k);
      out[i] = std::bit_cast<Word>(load_u64(bytes));
    }
  }
  if (!sound) {
    words.resize(base);
    return false;
  }
  if (present != nullptr) present->insert(present->end(), n, 1);
  return true;
}

// The words of rows [row, stop) of a dense page (whose first row is
// `page_first`, its header checked) of the kind of `tag`, laid straight
// into the caller's words; false, with nothing appended, for a page of
// another kind or a Null where no presence is kept.
template <typename Word>
bool dense_words(std::span<const uint8_t> page, uint64_t page_first, uint64_t row, uint64_t stop,
                 uint8_t tag, std::vector<Word>& words, std::vector<uint8_t>* present) {
  const auto layout = dense::layout_of(page);
  if (!layout.ok() || layout->tag != tag || layout->full != 8) return false;
  const uint64_t n = stop - row;
  const size_t base = words.size();
  const size_t present_base = present != nullptr ? present->size() : 0;
  words.resize(base + n);
  if (present != nullptr) present->resize(present_base + n);
  if (!dense::words(page, *layout, row - page_first, n, words.data() + base,
                    present != nullptr ? present->data() + present_base : nullptr)) {
    words.resize(base);
    return false;
  }
  return true;
}

}  // namespace

IoResult<void> DiskColumn::read_each(uint64_t first, uint64_t count,
                                     const std::function<void(Value&)>& take) {
  Value slot;
  auto read = for_each_page(
      first, count,
      [&](std::span<const uint8_t> page, uint64_t p, uint64_t row,
          uint64_t stop) -> IoResult<bool> {
        if (dense::is_dense(page)) {
          // (for_each_page checked the header.)
          RUVO_ASSIGN_OR_RETURN(const dense::Layout layout, dense_layout(page, p));
          for (; row < stop; ++row) {
            RUVO_TRY(dense_value(page, layout, p, row - page_row_offsets_[p], slot));
            take(slot);
          }
          return true;
        }
        for (; row < stop; ++row) {
          RUVO_ASSIGN_OR_RETURN(auto stored, stored_in_page(page, row - page_row_offsets_[p]));
          RUVO_TRY(decode_stored(stored, slot));
          take(slot);
        }
        return true;
      });
  if (!read.ok()) return make_unexpected(std::move(read).error());
  return {};
}

IoResult<void> DiskColumn::read_values(uint64_t first, uint64_t count, std::vector<Value>& out) {
  if (count > 0 && first < num_values_ && count <= num_values_ - first) {
    out.reserve(out.size() + count);
  }
  const size_t base = out.size();
  auto read = read_each(first, count, [&](Value& v) { out.push_back(std::move(v)); });
  if (!read.ok()) out.resize(base);
  return read;
}

template <typename Word>
IoResult<bool> DiskColumn::read_words(uint64_t first, uint64_t count, ValueKind kind,
                                      std::vector<Word>& words, std::vector<uint8_t>* present) {
  static_assert(sizeof(Word) == 8);
  const ValueKindTraits& t = value_kind_traits(kind);
  const bool word_payload =
      t.width == 8 && (t.payload == ValuePayload::Int || t.payload == ValuePayload::UInt ||
                       t.payload == ValuePayload::Double);
  if (!word_payload || (expected_kind_ && *expected_kind_ != kind)) return false;
  const uint8_t tag = t.codec_tag;
  const uint8_t null_tag = value_kind_traits(ValueKind::Null).codec_tag;
  const bool packed = is_packed(value_width_, compression_);
  // A packed form keeps k payload bytes (all 8 when float-packed, 1 to 8
  // when bit-packed); an unpacked one is the tag and the 8 bytes.
  const bool float_packed = packed && compression_ == CompressionType::Float;
  if (packed && value_width_ != 8) return false;
  words.reserve(words.size() + count);
  if (present != nullptr) present->reserve(present->size() + count);
  auto word_of = [&](std::span<const uint8_t> s) -> bool {
    if (s.empty()) return false;
    if (s[0] != tag) {
      // A Null: its tag alone (a float-packed one with a zero count).
      const bool null_form =
          s[0] == null_tag && (s.size() == 1 || (float_packed && s.size() == 2 && s[1] == 0));
      if (present == nullptr || !null_form) return false;
      words.push_back(Word{});
      present->push_back(0);
      return true;
    }
    uint64_t word = 0;
    if (!packed) {
      if (s.size() != 9) return false;
      word = load_u64(s.data() + 1);
    } else {
      if (s.size() < 2) return false;
      const size_t k = s[1];
      if (s.size() != 2 + k || k > 8 || (float_packed ? k != 8 : k == 0)) return false;
      uint8_t bytes[8] = {};
      std::memcpy(bytes, s.data() + 2, k);
      word = load_u64(bytes);
    }
    words.push_back(std::bit_cast<Word>(word));
    if (present != nullptr) present->push_back(1);
    return true;
  };
  return for_each_page(first, count,
                       [&](std::span<const uint8_t> page, uint64_t p, uint64_t row,
                           uint64_t stop) -> IoResult<bool> {
                         if (dense::is_dense(page)) {
                           return dense_words(page, page_row_offsets_[p], row, stop, tag, words,
                                              present);
                         }
                         return uniform_words(page, page_row_offsets_[p], row, stop, tag, packed,
                                              float_packed, words, present) ||
                                each_stored(page, page_row_offsets_[p], row, stop, word_of);
                       });
}

template IoResult<bool> DiskColumn::read_words(uint64_t, uint64_t, ValueKind, std::vector<int64_t>&,
                                               std::vector<uint8_t>*);
template IoResult<bool> DiskColumn::read_words(uint64_t, uint64_t, ValueKind,
                                               std::vector<uint64_t>&, std::vector<uint8_t>*);
template IoResult<bool> DiskColumn::read_words(uint64_t, uint64_t, ValueKind, std::vector<double>&,
                                               std::vector<uint8_t>*);

IoResult<bool> DiskColumn::read_texts(uint64_t first, uint64_t count, size_t longest,
                                      std::vector<char>& chars, std::vector<uint32_t>& ends) {
  const ValueKindTraits& t = value_kind_traits(ValueKind::String);
  if ((expected_kind_ && *expected_kind_ != ValueKind::String) ||
      is_packed(value_width_, compression_)) {
    return false;
  }
  const uint8_t tag = t.codec_tag;
  ends.reserve(ends.size() + count);
  auto text_of = [&](std::span<const uint8_t> s) -> bool {
    if (s.size() < 5 || s[0] != tag) return false;
    const uint64_t length = load_u32(s.data() + 1);
    if (s.size() != 5 + length || length > longest) return false;
    const uint8_t* bytes = s.data() + 5;
    // A text that is not UTF-8 reads back repaired (its bad bytes replaced), the long way.
    if (!is_utf8(bytes, length)) return false;
    if (chars.size() + length > std::numeric_limits<uint32_t>::max()) return false;
    chars.insert(chars.end(), bytes, bytes + length);
    ends.push_back(static_cast<uint32_t>(chars.size()));
    return true;
  };
  return for_each_page(first, count,
                       [&](std::span<const uint8_t> page, uint64_t p, uint64_t row,
                           uint64_t stop) -> IoResult<bool> {
                         // Texts are never kept in a dense page.
                         return !dense::is_dense(page) &&
                                each_stored(page, page_row_offsets_[p], row, stop, text_of);
                       });
}

}  // namespace ruvo::storage
