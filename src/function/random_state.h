#pragma once

// The generator behind rand() and set_seed: one 64-bit state word per thread,
// seeded on the thread's first use from the wall clock (nanoseconds since
// 1970, in steps of 100 ns; 12345 when the clock reads earlier than 1970).
// No other function uses it, and threads never share it.

#include <cstdint>

namespace ruvo::random_state {

// The next number in [0, 1): state = state * 6364136223846793005 +
// 1442695040888963407 (mod 2^64), result (state >> 11) * 2^-53.
double next_double();

// Seeds the thread on first use, then replaces its state.
void overwrite(uint64_t state);

// The seed a clock reading of `ticks` 100-ns steps since 1601-01-01 gives.
uint64_t seed_from_ticks(uint64_t ticks);

}  // namespace ruvo::random_state
