// The system's printers as the probe last saw them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace app {

enum class PrinterReadiness {
  kMissing,  // the virtual printer is not installed
  kReady,
  kUnknown,  // no probe result yet: the card shows a spinner
};

struct PrintersState {
  PrinterReadiness readiness = PrinterReadiness::kUnknown;
  bool any_own_printer = false;
  std::vector<std::string> printer_names;
  std::vector<std::pair<std::string, std::string>> own_printers;  // (printer name, port name)
  bool context_menu_on = false;
};

}  // namespace app
