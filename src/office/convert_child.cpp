#include "office/convert_child.h"

#include <cstdio>

namespace office {

int run_convert_child(const std::vector<std::string>& args) {
  if (args.size() < 7) return 2;
  std::fputs("Quorvel PDF: Office conversion is not built yet\n", stderr);
  return 1;
}

}  // namespace office
