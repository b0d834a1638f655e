/*
 * Computes the CRC-32 of column pages and compares it with the recorded one. Dense pages are
 * summed through their layout, offset pages over their header and used value bytes.
 * counted_checksum picks what to cover from the row counts in the metadata and goes through
 * PageSums, when given one, to reuse work between pages; compare_checksum then judges the result
 * and remembers pages that matched.
 */
#include "storage/column/page_checks.h"

#include <algorithm>
#include <cstring>

#include "base/checksum.h"
#include "storage/column/dense_page.h"

namespace ruvo::storage {

// The count is checked first, so that used_bytes is asked only about a count the header has room
// for.
IoResult<uint64_t> used_of(std::span<const uint8_t> page, uint64_t page_size) {
  const uint32_t n = page::count(page);
  if (n > page::kMaxValuesPerPage) {
    return make_unexpected(IoError::make(
        IoErrorKind::InvalidData, "corrupt page header: count " + std::to_string(n) + " exceeds " +
                                      std::to_string(page::kMaxValuesPerPage)));
  }
  const uint64_t used = page::used_bytes(page, n);
  if (used > page_size) {
    return make_unexpected(IoError::make(
        IoErrorKind::InvalidData,
        "corrupt page header: values end at byte " + std::to_string(used) + " beyond the page"));
  }
  return used;
}

// A page whose header does not hold is summed whole instead of failing, which leaves the verdict
// to the comparison.
uint32_t page_crc(std::span<const uint8_t> page) {
  if (dense::is_dense(page)) {
    const auto layout = dense::layout_of(page);
    return layout.ok() ? dense::crc(page, *layout, layout->count) : crc32_of(page);
  }
  const auto used = used_of(page, page.size());
  return crc32_of(used.ok() ? page.first(*used) : page);
}

// Gives the same sum as page_crc, but keeps the last header's CRC and the last join operator, so a
// run of pages with equal headers sums only their values.
uint32_t PageSums::of(std::span<const uint8_t> page) {
  if (dense::is_dense(page)) return page_crc(page);
  const auto used = used_of(page, page.size());
  if (!used.ok() || *used < page::kHeaderSize) return page_crc(page);
  const auto header = page.first(page::kHeaderSize);
  if (!held_ || std::memcmp(header.data(), header_.data(), header.size()) != 0) {
    std::memcpy(header_.data(), header.data(), header.size());
    header_crc_ = crc32_of(header);
    held_ = true;
  }
  const uint64_t length = *used - page::kHeaderSize;
  if (length != joined_length_) {
    join_ = crc32_combine_operator(length);
    joined_length_ = length;
  }
  return crc32_combine_with(header_crc_, crc32_of(page.subspan(page::kHeaderSize, length)), join_);
}

// With page rows {0, 256} and 300 values in 2 pages, page 1 counts 44 rows; if it already holds
// 50, it is summed as it stood with 44, so rows appended beyond the count do not read as damage.
uint32_t counted_checksum(std::span<const uint8_t> page, uint64_t index,
                          const std::vector<uint64_t>& page_rows, uint64_t pages, uint64_t values,
                          PageSums* sums) {
  const uint64_t counted = (index + 1 < pages ? page_rows[index + 1] : values) - page_rows[index];
  if (index + 1 != pages || dense::count_of(page) <= counted) {
    return sums != nullptr ? sums->of(page) : page_crc(page);
  }
  if (dense::is_dense(page)) {
    const auto layout = dense::layout_of(page);
    return layout.ok() ? dense::crc(page, *layout, static_cast<uint32_t>(counted)) : crc32_of(page);
  }
  // Its header as it was with the counted values: the bytes after them
  // are not covered.
  std::vector<uint8_t> image(page.begin(), page.begin() + page::kHeaderSize);
  page::store_u32(image.data(), static_cast<uint32_t>(counted));
  // End offsets follow the 4-byte count, 4 bytes each: for 44 rows, everything from byte 180 of
  // the header is cleared, since the sum covers the whole header.
  std::fill(image.begin() + static_cast<ptrdiff_t>(4 + 4 * counted), image.end(), 0);
  image.insert(image.end(), page.begin() + page::kHeaderSize, page.end());
  return page_crc(image);
}

// A page already marked known is accepted without comparing; a mismatch leaves it unmarked, so it
// is compared again next time.
IoResult<void> compare_checksum(uint32_t found, uint64_t index,
                                const std::vector<uint32_t>& checksums, std::vector<uint8_t>& known,
                                const std::string& path) {
  if (index < known.size() && known[index] != 0) return {};
  if (index >= checksums.size() || found != checksums[index]) {
    return make_unexpected(
        IoError::make(IoErrorKind::InvalidData, "page " + std::to_string(index) + " of " + path +
                                                    " is damaged: its checksum does not match"));
  }
  known[index] = 1;
  return {};
}

}  // namespace ruvo::storage
