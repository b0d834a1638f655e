#include "processor/operator/scan/row_prefilter.h"

namespace ruvo::processor {

namespace {

// Compiled for the baseline and for AVX2 (the loader picks the variant the
// processor runs): the blocks of a fixed length below become vector compares
// of four integers at a time. Kept inside this file, where every caller sees
// the clones, as some compilers ask.
__attribute__((target_clones("avx2", "default"))) uint64_t count_passing_in_blocks(
    const RowPrefilter& filter, const int64_t* x, uint64_t first, uint64_t end) {
  constexpr uint64_t kBlock = 256;
  uint64_t n = 0;
  filter.with_test([&](auto pass) __attribute__((always_inline)) {
    uint64_t r = first;
    for (; r + kBlock <= end; r += kBlock) {
      uint64_t block = 0;
      for (uint64_t k = 0; k < kBlock; ++k) block += pass(x[r + k]) ? 1 : 0;
      n += block;
    }
    for (; r < end; ++r) n += pass(x[r]) ? 1 : 0;
  });
  return n;
}

}  // namespace

uint64_t RowPrefilter::count_passing(const std::vector<int64_t>& xs, uint64_t first,
                                     uint64_t end) const {
  return count_passing_in_blocks(*this, xs.data(), first, end);
}

}  // namespace ruvo::processor
