// What the printer card asks for.
#pragma once

#include <variant>

namespace app {

struct AppState;
struct Services;

struct InstallPrinters {};
struct RemovePrinters {};

using PrintersIntent = std::variant<InstallPrinters, RemovePrinters>;

void apply_printers_intent(AppState& state, Services& services, PrintersIntent& intent);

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
