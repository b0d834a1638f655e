#include "function/random_state.h"

#include <chrono>

#include "base/thread_cache.h"

namespace ruvo::random_state {
namespace {

// 100-ns steps from 1601-01-01 to 1970-01-01.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ULL;

struct State {
  uint64_t word = 0;
  bool seeded = false;
};

State& thread_state() {
  thread_local State state RUVO_STATIC_TLS;
  if (!state.seeded) {
    const auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    // A clock before 1970 is moved to just before the 1601 epoch boundary so
    // that seed_from_ticks gives the fixed seed.
    const uint64_t ticks =
        since_1970 < 0 ? 0 : kUnixEpochTicks + static_cast<uint64_t>(since_1970) / 100;
    state.word = seed_from_ticks(ticks);
    state.seeded = true;
  }
  return state;
}

}  // namespace

uint64_t seed_from_ticks(uint64_t ticks) {
  if (ticks < kUnixEpochTicks) return 12345;
  return (ticks - kUnixEpochTicks) * 100;
}

double next_double() {
  State& s = thread_state();
  s.word = s.word * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<double>(s.word >> 11) * 0x1.0p-53;
}

void overwrite(uint64_t state) { thread_state().word = state; }

}  // namespace ruvo::random_state
