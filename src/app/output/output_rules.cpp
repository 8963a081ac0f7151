// The action bar's area: output jobs and what they report.
#include "app/app_state.h"
#include "app/output/output_intents.h"
#include "app/overloaded.h"
#include "app/services.h"
#include "util/log.h"

namespace app {

void apply_output_intent(AppState&, Services&, OutputIntent& intent) {
  std::visit(Overloaded{
                 [&](SaveDocuments&) { util::append_log("尚未接上：儲存"); },
             },
             intent);
}

void on_job_finished(AppState& s, Services& sv, JobFinished& e) {
  s.status.busy_text.reset();
  if (e.ok) {
    sv.add_recent_outputs(e.outputs);
    if (!e.outputs.empty()) s.output.last_outputs = e.outputs;
  }
  if (e.ok) {
    s.status.push_success(e.message);
  } else {
    s.status.push_failure(e.message);
  }
  if (e.ok) {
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
  if (!e.outputs.empty()) {
    if (s.config.after == 1) {
      sv.shell_open(e.outputs.front());
    } else if (s.config.after == 2) {
      sv.explorer_select(e.outputs.front());
    }
  }
}

}  // namespace app
