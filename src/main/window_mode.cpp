#include "main/window_mode.h"

#include <cstdio>

namespace mainentry {

int run_window_mode(const std::vector<std::string>&) {
  std::fputs("Quorvel PDF: the window is not built yet\n", stderr);
  return 1;
}

}  // namespace mainentry
