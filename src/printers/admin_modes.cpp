#include "printers/admin_modes.h"

#include <cstdio>

namespace printers {

int run_admin_install(const std::vector<std::string>&) {
  std::fputs("Quorvel PDF: printer installation is not built yet\n", stderr);
  return 1;
}

int run_admin_remove(const std::vector<std::string>&) {
  std::fputs("Quorvel PDF: printer removal is not built yet\n", stderr);
  return 1;
}

}  // namespace printers
