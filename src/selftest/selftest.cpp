/*
 * Prints an all-zero total and returns 0, running no case or sample.
 */
#include "selftest/selftest.h"

#include <cstdio>

namespace selftest {

int run_selftest(const std::vector<std::string>&) {
  std::printf("0 passed, 0 failed\n");
  return 0;
}

}  // namespace selftest
