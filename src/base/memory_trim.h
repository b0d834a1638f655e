#pragma once

// Memory a statement freed goes back to the system after it: the C
// allocator keeps the free pages of its arenas otherwise, and the process
// stays at the size of its largest statement.

#include <chrono>

namespace ruvo {

// Returns the free pages of the C allocator's arenas to the system.
void give_back_free_memory();

// Gives the free memory back when it goes out of scope, if it lived long
// enough (a statement that ran that long may have freed much; the trim
// costs little beside it, and nothing is trimmed after short ones).
class GiveBackAfterLongRun {
 public:
  GiveBackAfterLongRun() = default;
  GiveBackAfterLongRun(const GiveBackAfterLongRun&) = delete;
  GiveBackAfterLongRun& operator=(const GiveBackAfterLongRun&) = delete;
  ~GiveBackAfterLongRun() {
    if (std::chrono::steady_clock::now() - start_ >= kLongRun) give_back_free_memory();
  }

 private:
  static constexpr std::chrono::milliseconds kLongRun{20};
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace ruvo
