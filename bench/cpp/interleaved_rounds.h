#pragma once
// Side-by-side timing of ruvo and a peer: every contestant runs once per
// round, the rounds interleave the contestants (so a slow phase of the
// machine hits both alike), each run is timed in CPU time of the calling
// thread, and the figure of a contestant is the median over the rounds.
//
//   InterleavedRounds r;
//   r.add("ruvo", [&] { ... }, [&] { /* untimed setup */ });
//   r.add("peer", [&] { ... });
//   r.run(5);
//   print_ratio("work", r.median("ruvo"), r.median("peer"));

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace ruvo::bench {

inline double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU time of every thread of the process.
inline double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A named piece of work run by serve(); it returns the rows it produced,
// -1 on an error.
struct ServedWork {
  const char* name;
  std::function<int64_t()> run;
};

// The serving side of a Python comparison (bench/python/timing.py's
// RuvoServer): reads one work name a line from standard input and answers
// each with "<cpu ms> <rows>", the process CPU time of one run (every thread
// counted, as the peer in the Python process is counted) and its row count;
// an unknown name answers rows -1.
inline int serve(const std::vector<ServedWork>& works) {
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto it = std::find_if(works.begin(), works.end(),
                                 [&](const ServedWork& w) { return line == w.name; });
    const double begin = process_cpu_seconds();
    const int64_t rows = it == works.end() ? -1 : it->run();
    const double ms = (process_cpu_seconds() - begin) * 1e3;
    std::printf("%.4f %lld\n", ms, static_cast<long long>(rows));
    std::fflush(stdout);
  }
  return 0;
}

class InterleavedRounds {
 public:
  // `body` is timed; `setup` and `teardown`, when given, run around it
  // untimed in every round.
  void add(std::string name, std::function<void()> body, std::function<void()> setup = {},
           std::function<void()> teardown = {}) {
    contestants_.push_back({std::move(name), std::move(body), std::move(setup),
                            std::move(teardown), {}});
  }

  void run(int rounds) {
    for (int round = 0; round < rounds; ++round) {
      for (Contestant& c : contestants_) {
        if (c.setup) c.setup();
        const double begin = thread_cpu_seconds();
        c.body();
        c.seconds.push_back(thread_cpu_seconds() - begin);
        if (c.teardown) c.teardown();
      }
    }
  }

  // The median CPU seconds of a contestant (0 when it is unknown or never ran).
  double median(const std::string& name) const {
    for (const Contestant& c : contestants_) {
      if (c.name != name || c.seconds.empty()) continue;
      std::vector<double> s = c.seconds;
      std::sort(s.begin(), s.end());
      const size_t n = s.size();
      return n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }
    return 0;
  }

 private:
  struct Contestant {
    std::string name;
    std::function<void()> body;
    std::function<void()> setup;
    std::function<void()> teardown;
    std::vector<double> seconds;
  };
  std::vector<Contestant> contestants_;
};

inline void print_ratio_header(int rounds) {
  std::printf("\nCPU-time medians of %d interleaved rounds; ratio = peer time / ruvo time "
              "(> 1: ruvo ahead)\n",
              rounds);
  std::printf("%-40s %14s %14s %8s\n", "work", "ruvo ms", "peer ms", "ratio");
}

inline void print_ratio(const std::string& work, double ruvo_seconds, double peer_seconds) {
  if (ruvo_seconds <= 0 || peer_seconds <= 0) return;
  std::printf("%-40s %14.2f %14.2f %8.2f\n", work.c_str(), ruvo_seconds * 1e3,
              peer_seconds * 1e3, peer_seconds / ruvo_seconds);
}

}  // namespace ruvo::bench
