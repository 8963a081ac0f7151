#include "app/documents/intake.h"

#include "app/app_state.h"
#include "app/services.h"
#include "util/log.h"

namespace app {

void scan_inbox(AppState&, Services& sv) { (void)sv.inbox_folder(); }

void add_files(AppState& s, Services& sv, const std::vector<std::filesystem::path>& files) {
  if (files.empty()) return;
  ++s.docs.running_conversions;
  ConversionRequest req;
  req.files = files;
  sv.start_conversion_job(std::move(req), JobLink{s.event_sender, s.repaint});
}

}  // namespace app
