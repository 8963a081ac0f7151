// The settings page's view of the virtual printers: which rows the grid has,
// which are installed, the header's status and buttons. Pure functions on
// the probe's results, for the drawing and the tests alike.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/quick_sets.h"
#include "printers/virtual_printers.h"

namespace app {

struct PrintersState;

using FoundPrinters =
    std::vector<std::pair<std::string, std::string>>;  // (printer name, port name)

using printers::own_port_name;

// Whether a printer of exactly this name sits on exactly "ZEDID_<port>".
bool printer_installed(const FoundPrinters& found, const std::string& name, uint16_t port);

// One row of the printer grid.
struct ExpectedPrinter {
  std::string name;
  uint16_t port = 0;
  bool quick_set = false;
  bool installed = false;
};

// The two base printers, then one row per quick-save set in list order.
std::vector<ExpectedPrinter> expected_printers(const std::vector<config::QuickSet>& sets,
                                               const FoundPrinters& found);

enum class InstallStatus { kInstalled, kPartial, kNone };

// Before the probe has answered, ready and present both count as false.
InstallStatus install_status(const PrintersState& printers);
const char* install_status_text(InstallStatus status);

// "全部安裝" shows when the printers are not ready or a base printer is off;
// "全部移除" and the grid when any of our printers is there.
bool offers_install_all(const PrintersState& printers, const std::vector<uint16_t>& base_off);
bool offers_remove_all(const PrintersState& printers);

}  // namespace app
