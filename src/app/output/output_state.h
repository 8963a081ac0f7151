// The action bar: where printed output goes and what the last job wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/ui_event.h"
#include "config/shared_types.h"

namespace app {

// The document "另存到…" was clicked for, copied at the click, while its
// save dialog is open.
struct PendingSaveAs {
  std::string name;  // cleaned: the overlays' document name
  std::vector<config::PageRef> pages;
};

struct OutputState {
  std::string print_printer;
  uint16_t print_copies = 1;
  bool print_duplex = false;
  bool print_monochrome = false;
  // Files of the last successful job that wrote files (for the phone).
  std::vector<std::filesystem::path> last_outputs;
  std::optional<PendingSaveAs> pending_save_as;
};

}  // namespace app
