#pragma once

// Peak resident memory of the process above its level when a PeakMemory is
// made, for benchmarks that report what a run costs in memory besides time.
// Linux only: it resets the peak through /proc/self/clear_refs and reads
// VmRSS and VmHWM from /proc/self/status.

#include <malloc.h>

#include <fstream>
#include <string>

namespace ruvo::bench {

class PeakMemory {
 public:
  PeakMemory() {
    // Hands memory freed by earlier runs back to the system, then resets the
    // process's peak to its current resident size.
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    base_ = read_kb("VmRSS:");
  }
  double megabytes() const { return static_cast<double>(read_kb("VmHWM:") - base_) / 1024.0; }

 private:
  static long read_kb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
      if (word == key) {
        long kb = 0;
        status >> kb;
        return kb;
      }
    }
    return 0;
  }
  long base_ = 0;
};

}  // namespace ruvo::bench
