#include "storage/table/deletion_marks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/byte_coding.h"

namespace ruvo::storage {
namespace {

uint32_t checksum_of(const std::vector<uint8_t>& file) {
  return static_cast<uint32_t>(load_le_n(file.data() + file.size() - 4, 4));
}

// A change of some marks patches the checksum of the file as a whole
// encoding would give it, and the spans of the file are its bytes.
TEST(DeletionMarksTest, PatchedChecksumAndSpansMatchTheWholeFile) {
  struct Case {
    uint64_t rows;
    std::vector<uint64_t> before;  // rows marked before
    std::vector<uint64_t> mark;    // rows marked by the change
    std::vector<uint64_t> unmark;  // rows unmarked by the change
  };
  const std::vector<Case> cases = {
      {32768, {}, {0}, {}},
      {32768, {5, 700}, {63, 64, 32767}, {5}},
      {65536, {1, 2, 3}, {40000}, {1, 2, 3}},
      {100, {99}, {0, 64}, {99}},  // a last word cut short
      {65536, {}, {70000}, {}},    // a mark past the rows covered
  };
  for (const Case& c : cases) {
    DeletionMarks before;
    for (uint64_t row : c.before) before.mark(row);
    DeletionMarks after = before;
    std::vector<uint64_t> words;
    for (uint64_t row : c.mark) {
      after.mark(row);
      words.push_back(row / 64);
    }
    for (uint64_t row : c.unmark) {
      after.unmark(row);
      words.push_back(row / 64);
    }
    std::ranges::sort(words);
    words.erase(std::unique(words.begin(), words.end()), words.end());
    const std::vector<uint8_t> old_file = before.encode(c.rows);
    const std::vector<uint8_t> new_file = after.encode(c.rows);
    EXPECT_EQ(after.patched_checksum(before, c.rows, checksum_of(old_file), words),
              checksum_of(new_file))
        << c.rows;
    for (const auto& [from, to] : std::vector<std::pair<uint64_t, uint64_t>>{
             {0, 12}, {12, 20}, {3, 27}, {new_file.size() - 12, new_file.size() - 4}}) {
      EXPECT_EQ(after.encode_span(c.rows, from, to),
                std::vector<uint8_t>(new_file.begin() + static_cast<ptrdiff_t>(from),
                                     new_file.begin() + static_cast<ptrdiff_t>(to)))
          << c.rows << " " << from;
    }
  }
}

}  // namespace
}  // namespace ruvo::storage
