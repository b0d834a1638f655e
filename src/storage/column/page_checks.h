#pragma once

// The checks of a column page (see page.h) as it is read: the bounds its
// header gives, and its checksum against the one the column's metadata
// holds for it.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "storage/buffer/page.h"

namespace ruvo::storage {

// The bytes of a page of `page_size` bytes in use (its header and its
// values), once the header fields that an append relies on are checked.
IoResult<uint64_t> used_of(std::span<const uint8_t> page, uint64_t page_size);

// The checksum of a page, of either form (page.h, dense_page.h): the CRC-32
// of the bytes it uses (all of them when its header is damaged).
uint32_t page_crc(std::span<const uint8_t> page);

// The checksums of the pages of one bulk read, as page_crc makes them.
// Pages of a column mostly repeat the header of the page before (full pages
// of values of one width have the same end offsets), so the CRC-32 of a run
// of equal headers is made once and joined to that of each page's values.
class PageSums {
 public:
  uint32_t of(std::span<const uint8_t> page);

 private:
  std::array<uint8_t, page::kHeaderSize> header_{};
  bool held_ = false;
  uint32_t header_crc_ = 0;
  uint64_t joined_length_ = UINT64_MAX;
  uint32_t join_ = 0;
};

// The checksum of page `index` as its metadata entry holds it: the last
// page may hold values beyond those the metadata counts (see trim_page),
// and its checksum is that of the counted values. `page_rows` holds the
// first row of each of the `pages` pages, which hold `values` values.
// `sums`, when given, makes the checksums of the pages of one read.
uint32_t counted_checksum(std::span<const uint8_t> page, uint64_t index,
                          const std::vector<uint64_t>& page_rows, uint64_t pages, uint64_t values,
                          PageSums* sums = nullptr);

// Compares the checksum `found` of page `index` of a checked column with
// the one its metadata holds (unless the page is known sound) and records
// the page as sound; InvalidData "page {index} of {path} is damaged: its
// checksum does not match" when they differ.
IoResult<void> compare_checksum(uint32_t found, uint64_t index,
                                const std::vector<uint32_t>& checksums, std::vector<uint8_t>& known,
                                const std::string& path);

}  // namespace ruvo::storage
