#pragma once

// What the fuzz targets share: a failed property aborts the run, so that
// libFuzzer keeps the input that shows it.

#include <cstdio>
#include <cstdlib>

#define RUVO_FUZZ_CHECK(condition)                                                          \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)
