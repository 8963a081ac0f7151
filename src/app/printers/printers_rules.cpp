// The printers area: probe results, the elevated set-up and its result.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/overloaded.h"
#include "app/printers/printers_intents.h"
#include "app/printers/printers_state.h"
#include "app/services.h"
#include "app/ui_event.h"
#include "config/app_config.h"
#include "config/printer_ports.h"
#include "config/quick_sets.h"
#include "config/shared_types.h"

namespace app {

// For an install, the arguments list each quick set as port:name and each base port switched off
// as off:port. A removal sends no extra arguments.
void start_printer_setup(AppState& s, Services& sv, bool install) {
  // This text is what the row and install-all handlers check before acting; on_setup_result clears
  // it.
  s.status.busy_text = install ? "安裝中…請在跳出的視窗按「是」" : "移除中…請在跳出的視窗按「是」";
  PrinterSetupRequest req;
  req.install = install;
  if (install) {
    for (const auto& q : s.options.quick_sets)
      req.extra_args.push_back(std::to_string(q.port) + ":" + q.name);
    for (uint16_t port : s.config.base_off) req.extra_args.push_back("off:" + std::to_string(port));
  }
  sv.start_printer_setup(std::move(req), JobLink{s.event_sender, s.repaint});
}

void apply_printer_row_action(AppState& s, Services& sv, const PrinterRowAction& a) {
  // The buttons are disabled while a set-up runs; a click that still gets
  // here must not start a second one.
  if (s.status.busy_text) return;
  auto& sets = s.options.quick_sets;
  auto set = std::find_if(sets.begin(), sets.end(),
                          [&](const config::QuickSet& q) { return q.port == a.port; });
  // A port that belongs to a quick set deletes that set, whatever kind the click was.
  if (set != sets.end()) {
    sets.erase(set);
    sv.save_quick_sets(sets);
  } else {
    auto& off = s.config.base_off;
    // kAddBack takes the port out of base_off. kRemove adds it only if it is absent, so no
    // duplicates build up.
    if (a.kind == PrinterRowKind::kAddBack) {
      std::erase(off, a.port);
    } else if (std::find(off.begin(), off.end(), a.port) == off.end()) {
      off.push_back(a.port);
    }
  }
  // Config is saved on every branch, and an install always follows, so the installed printers
  // match the new lists.
  sv.save_config(s.config);
  start_printer_setup(s, sv, true);
}

void apply_printers_intent(AppState& s, Services& sv, PrintersIntent& intent) {
  std::visit(Overloaded{
                 [&](InstallPrinters&) { start_printer_setup(s, sv, true); },
                 [&](RemovePrinters&) { start_printer_setup(s, sv, false); },
                 [&](InstallAllPrinters&) {
                   if (s.status.busy_text) return;
                   // Clearing base_off turns every base port back on before the install.
                   s.config.base_off.clear();
                   sv.save_config(s.config);
                   start_printer_setup(s, sv, true);
                 },
                 [&](PrinterRowAction& a) { apply_printer_row_action(s, sv, a); },
                 [&](ProbePrinters&) {
                   sv.start_printer_probe(JobLink{s.event_sender, s.repaint});
                 },
             },
             intent);
}

void on_printer_list(AppState& s, config::PrinterList& e) {
  auto listed = [&](const std::string& name) {
    return std::find(e.names.begin(), e.names.end(), name) != e.names.end();
  };
  // Every probe sends a list; keeping the user's choice while it is still
  // installed stops a re-probe (after each set-up) from moving the next
  // print to another printer.
  std::string& chosen = s.output.print_printer;
  // Example: a chosen printer X that is no longer listed becomes the default D if D is listed,
  // else the first name. An empty list leaves no choice.
  if (chosen.empty() || !listed(chosen)) {
    if (listed(e.default_printer)) {
      chosen = e.default_printer;
    } else if (!e.names.empty()) {
      chosen = e.names.front();
    } else {
      chosen.clear();
    }
  }
  // The names are moved only after listed() has finished using them.
  s.printers.printer_names = std::move(e.names);
}

void on_printer_state(AppState& s, Services& sv, const config::PrinterState& e) {
  // Only ready or missing is set here; once a probe has answered, the readiness is never unknown
  // again.
  s.printers.readiness = e.ready ? PrinterReadiness::kReady : PrinterReadiness::kMissing;
  s.printers.any_own_printer = e.any_own_printer;
  // In screenshot mode autostart and the agent are left alone.
  if (e.ready && !s.screenshot_mode()) {
    sv.set_autostart(true);
    if (!sv.agent_running()) sv.start_agent_process();
  }
}

void on_setup_result(AppState& s, Services& sv, const config::SetupResult& e) {
  s.status.busy_text.reset();
  // No exit code means the elevated step never ran. A non-zero code is a failure, and its own
  // message is shown when there is one.
  if (!e.exit_code) {
    // A message here says why nobody could be asked (no pkexec).
    s.status.push_failure(e.message.empty() ? "沒有取得管理員同意，未做任何變更" : e.message);
  } else if (*e.exit_code != 0) {
    s.status.push_failure(e.message.empty() ? "沒有成功" : e.message);
  } else if (e.install) {
    const auto& off = s.config.base_off;
    int base_on = 0;
    // Counts the base ports not switched off; for example, base_off holding only kQuickPort gives
    // 1.
    for (uint16_t port : {config::kMainPort, config::kQuickPort}) {
      if (std::find(off.begin(), off.end(), port) == off.end()) ++base_on;
    }
    size_t sets = s.options.quick_sets.size();
    std::string text;
    // The fixed text is used only when both base printers are on and there are no sets.
    if (base_on == 2 && sets == 0) {
      text = "已安裝「Quorvel PDF」與「Quorvel PDF-快存」，可以開始列印了";
    } else {
      text = "印表機已更新：基本 " + std::to_string(base_on) + " 台＋快存組合 " +
             std::to_string(sets) + " 台";
    }
    s.status.push_success(text);
  } else {
    // A successful removal also turns autostart off and asks a running agent to close.
    sv.set_autostart(false);
    if (sv.agent_running()) sv.ask_agent_to_close();
    s.status.push_success("印表機已移除");
  }
  // Every outcome, failure included, ends with a new probe, so the readiness and the list follow
  // the system.
  sv.start_printer_probe(JobLink{s.event_sender, s.repaint});
}

void on_quick_save_printers(AppState& s, QuickSavePrinters& e) {
  // The list is replaced whole, not merged.
  s.printers.own_printers = std::move(e.printers);
}

}  // namespace app
