/*
 * Derives the settings page's printer grid and header state from the probe's results.
 * expected_printers lists the base printer table and then each quick set, marking each row
 * installed through printer_installed. install_status and the offer functions read only readiness
 * and any_own_printer.
 */
#include "app/settings/printer_rows.h"

#include <string_view>

#include "app/app_state.h"
#include "config/quick_sets.h"

#include "printers/virtual_printers.h"

namespace app {

bool printer_installed(const FoundPrinters& found, const std::string& name, uint16_t port) {
  // The port is turned into its port name once and compared as a string. A printer with the right
  // name on a different port counts as not installed.
  const std::string port_name = own_port_name(port);
  for (const auto& [n, p] : found) {
    if (n == name && p == port_name) return true;
  }
  return false;
}

std::vector<ExpectedPrinter> expected_printers(const std::vector<config::QuickSet>& sets,
                                               const FoundPrinters& found) {
  std::vector<ExpectedPrinter> rows;
  for (const auto& base : printers::kBasePrinterTable) {
    rows.push_back({base.name, base.port, false, printer_installed(found, base.name, base.port)});
  }
  for (const auto& set : sets) {
    std::string name = std::string(printers::kSetPrinterPrefix) + set.name;
    bool installed = printer_installed(found, name, set.port);
    rows.push_back({std::move(name), set.port, true, installed});
  }
  return rows;
}

InstallStatus install_status(const PrintersState& p) {
  if (p.readiness == PrinterReadiness::kReady) return InstallStatus::kInstalled;
  // The status is partial only once the probe has answered, the printers are not ready, and some
  // own printer exists.
  if (p.readiness != PrinterReadiness::kUnknown && p.any_own_printer)
    return InstallStatus::kPartial;
  return InstallStatus::kNone;
}

const char* install_status_text(InstallStatus status) {
  switch (status) {
    case InstallStatus::kInstalled: return "✔ 已安裝";
    case InstallStatus::kPartial: return "部分安裝";
    case InstallStatus::kNone: break;
  }
  return "未安裝";
}

bool offers_install_all(const PrintersState& p, const std::vector<uint16_t>& base_off) {
  // This is also true while readiness is still unknown.
  return p.readiness != PrinterReadiness::kReady || !base_off.empty();
}

bool offers_remove_all(const PrintersState& p) {
  return p.readiness != PrinterReadiness::kUnknown && p.any_own_printer;
}

}  // namespace app
