#pragma once

// Folds of the pieces of some work into a few parts on the data-parallel
// pool.
//
// parallel_parts(n, grain, make, body) runs body(begin, end, part) over the
// ranges of parallel_for, each range folding into a part that no other
// range uses at the same time. A part is made by make() when every part
// made so far is in use, and handed to the next range once its range is
// done: there are as many parts as ranges ever ran at once (at most the
// pool's threads), not one per range, so their memory is touched once and
// stays warm. The parts come back in no particular order; folds that do not
// depend on the order their pieces are met in (counts, exact totals,
// extremes) join them after.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "common/task_system.h"

namespace ruvo {

template <typename Part, typename Make, typename Body>
Result<std::deque<Part>, std::string> parallel_parts(size_t n, size_t grain, Make&& make,
                                                     Body&& body) {
  std::deque<Part> parts;  // stable addresses while more are made
  std::vector<Part*> free;
  std::mutex mutex;
  const auto take = [&]() -> Part* {
    const std::lock_guard lock(mutex);
    if (free.empty()) return &parts.emplace_back(make());
    Part* part = free.back();
    free.pop_back();
    return part;
  };
  const auto give_back = [&](Part* part) {
    const std::lock_guard lock(mutex);
    free.push_back(part);
  };
  Result<void, std::string> done = parallel_for(n, grain, [&](size_t begin, size_t end) {
    Part* part = take();
    body(begin, end, *part);
    give_back(part);
  });
  if (!done) return make_unexpected(std::move(done).error());
  return parts;
}

}  // namespace ruvo
