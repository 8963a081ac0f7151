// The system's printers as the probe last saw them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace app {

// What the printer card says while the agent's intake waits for room.
inline constexpr const char* kIntakePausedText = "磁碟空間不足，列印工作等待中";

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
  // The agent takes no print job until the disk has room: CUPS keeps them.
  bool intake_paused = false;
};

}  // namespace app
