// What the printer card asks for.
#pragma once

#include <cstdint>
#include <variant>

namespace app {

struct AppState;
struct Services;

struct InstallPrinters {};
struct RemovePrinters {};
// Settings page "全部安裝": every base printer back on, then the install.
struct InstallAllPrinters {};
// A click in the settings page's printer grid.
enum class PrinterRowKind : uint8_t { kRemove = 0, kAddBack = 1 };
struct PrinterRowAction {
  uint16_t port = 0;
  PrinterRowKind kind = PrinterRowKind::kRemove;
};

// 列印到紙's printer list was opened: probe again, so a printer added while
// the window is open is listed.
struct ProbePrinters {};

using PrintersIntent = std::variant<InstallPrinters, RemovePrinters, InstallAllPrinters,
                                    PrinterRowAction, ProbePrinters>;

void apply_printers_intent(AppState& state, Services& services, PrintersIntent& intent);

// A grid click: a set's row deletes the set (presets.txt written), a base
// row switches its port off or back on; then config.txt and the install.
void apply_printer_row_action(AppState& state, Services& services, const PrinterRowAction& action);

// Sets busy_text and starts the elevated set-up (install or removal).
void start_printer_setup(AppState& state, Services& services, bool install);

}  // namespace app
namespace config {
struct PrinterList;
struct PrinterState;
struct SetupResult;
}  // namespace config
namespace app {
struct QuickSavePrinters;
void on_printer_list(AppState& state, config::PrinterList& event);
void on_printer_state(AppState& state, Services& services, const config::PrinterState& event);
void on_setup_result(AppState& state, Services& services, const config::SetupResult& event);
void on_quick_save_printers(AppState& state, QuickSavePrinters& event);

}  // namespace app
