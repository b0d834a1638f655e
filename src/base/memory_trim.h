#pragma once

// Memory a statement freed goes back to the system after it: the C
// allocator keeps the free pages of its arenas otherwise, and the process
// stays at the size of its largest statement.

#include <time.h>

#include <chrono>

namespace ruvo {

// Returns the free pages of the C allocator's arenas to the system.
void give_back_free_memory();

// Gives the free memory back when it goes out of scope, if it lived long
// enough (a statement that ran that long may have freed much; the trim
// costs little beside it, and nothing is trimmed after short ones). Its
// clock is the coarse monotonic one: a few milliseconds of resolution do
// not matter beside the threshold, and reading it costs no clock access,
// which a one-row statement would feel.
class GiveBackAfterLongRun {
 public:
  GiveBackAfterLongRun() : start_(coarse_now()) {}
  GiveBackAfterLongRun(const GiveBackAfterLongRun&) = delete;
  GiveBackAfterLongRun& operator=(const GiveBackAfterLongRun&) = delete;
  ~GiveBackAfterLongRun() {
    if (coarse_now() - start_ >= kLongRun) give_back_free_memory();
  }

 private:
  static constexpr std::chrono::milliseconds kLongRun{20};
  static std::chrono::nanoseconds coarse_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  }
  std::chrono::nanoseconds start_;
};

}  // namespace ruvo
