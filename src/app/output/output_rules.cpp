// The action bar's area: output jobs and what they report.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/apply.h"
#include "app/output/output_intents.h"
#include "app/output/output_jobs.h"
#include "app/output/output_starters.h"
#include "app/output/output_state.h"
#include "app/overloaded.h"
#include "app/services.h"
#include "app/ui_event.h"
#include "config/app_config.h"
#include "config/shared_types.h"

namespace app {

namespace {

// Closing through the toggle is closing like any other: the settings window
// writes config.txt as its close button does.
void toggle_floating(AppState& s, Services& sv, bool& open_flag, FloatingWindow w) {
  if (!open_flag) {
    open_flag = true;
    return;
  }
  apply_now(s, sv, CloseFloating{w});
}

}  // namespace

void apply_output_intent(AppState& s, Services& sv, OutputIntent& intent) {
  auto& f = s.floating;
  // One output job at a time: a second start while one runs is dropped.
  bool job = std::holds_alternative<SaveDocuments>(intent) ||
             std::holds_alternative<SaveAsChosenName>(intent) ||
             std::holds_alternative<ExportImages>(intent) ||
             std::holds_alternative<PrintOnPaper>(intent);
  if (job && s.status.busy_text) return;
  std::visit(
      Overloaded{
          [&](SaveDocuments& i) { start_save_job(s, sv, i.all); },
          [&](SaveAsChosenName&) { start_save_as(s, sv); },
          [&](ExportImages& i) { start_image_export_job(s, sv, i.format); },
          [&](PrintOnPaper&) { start_print_job(s, sv); },
          [&](ToggleSettings&) {
            toggle_floating(s, sv, f.settings_open, FloatingWindow::kSettings);
          },
          [&](ToggleRecent&) { toggle_floating(s, sv, f.recent_open, FloatingWindow::kRecent); },
          [&](ShareToPhone&) {
            if (s.output.last_outputs.empty()) return;
            sv.start_phone_share(s.output.last_outputs, JobLink{s.event_sender, s.repaint});
          },
          [&](SaveAsTargetChosen& i) { on_save_as_chosen(s, sv, i.target); },
      },
      intent);
}

void record_job_outputs(AppState& s, Services& sv, const JobFinished& e) {
  // A failed save reports the documents it saved before the failure: they
  // are recorded as a whole save's are.
  if (e.ok || !e.outputs.empty()) {
    sv.add_recent_outputs(e.outputs);
    if (!e.outputs.empty()) s.output.last_outputs = e.outputs;
    for (const auto& list : e.page_lists) {
      for (const auto& p : list) s.docs.output_sources.insert(p.source_path);
    }
  }
  for (auto& d : s.docs.documents) {
    for (const auto& list : e.page_lists) {
      if (same_pages(list, d.pages)) {
        d.exported = true;
        break;
      }
    }
  }
}

void on_job_finished(AppState& s, Services& sv, JobFinished& e) {
  s.status.busy_text.reset();
  record_job_outputs(s, sv, e);
  if (e.ok) {
    s.status.push_success(e.message);
  } else {
    // What was saved before the failure is said first.
    if (!e.outputs.empty()) s.status.push_success(saved_message(e.outputs));
    s.status.push_failure(e.message);
  }
  if (e.ok && !e.outputs.empty()) {
    if (config::after_save(s.config) == config::AfterSave::kOpenFile) {
      sv.shell_open(e.outputs.front(), JobLink{s.event_sender, s.repaint});
    } else if (config::after_save(s.config) == config::AfterSave::kShowInFolder) {
      sv.show_in_file_manager(e.outputs.front());
    }
  }
}

}  // namespace app
