// The action bar: where printed output goes and what the last job wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace app {

struct OutputState {
  std::string print_printer;
  uint16_t print_copies = 1;
  bool print_duplex = false;
  bool print_monochrome = false;
  // Files of the last successful job that wrote files (for the phone).
  std::vector<std::filesystem::path> last_outputs;
};

}  // namespace app
