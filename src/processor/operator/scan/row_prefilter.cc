#include "processor/operator/scan/row_prefilter.h"

namespace ruvo::processor {

// Compiled for the baseline and for AVX2 (the loader picks the variant the
// processor runs): the blocks of a fixed length below become vector compares
// of four integers at a time.
__attribute__((target_clones("avx2", "default"))) uint64_t RowPrefilter::count_passing(
    const std::vector<int64_t>& xs, uint64_t first, uint64_t end) const {
  constexpr uint64_t kBlock = 256;
  uint64_t n = 0;
  with_test([&](auto pass) __attribute__((always_inline)) {
    const int64_t* x = xs.data();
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

}  // namespace ruvo::processor
