// A check for fuzz targets: on failure it prints the condition and aborts, so
// that libFuzzer records the input as a crash.
#ifndef TAVRIX_FUZZ_FUZZ_CHECK_H_
#define TAVRIX_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

#endif  // TAVRIX_FUZZ_FUZZ_CHECK_H_
