#include "main/window_mode.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/documents_in_hand.h"
#include "app/jobs.h"
#include "app/services.h"
#include "config/app_config.h"
#include "config/shared_types.h"
#include "gui/main_window.h"
#include "main/window_start.h"
#include "platform/desktop_entries.h"
#include "platform/instance_lock.h"
#include "util/data_folder.h"
#include "util/log.h"

namespace mainentry {

int run_window_mode(const std::vector<std::string>& args) {
  config::StartRequest request = parse_window_args(args);

  app::route_termination_signals();
  // Held until the process ends; close-on-exec, so no child keeps it.
  static platform::InstanceLock lock("UI");
  if (lock.outcome() == platform::LockOutcome::kHeld) {
    hand_over_to_running_window(request.files);
    return 0;
  }
  if (lock.outcome() == platform::LockOutcome::kError) {
    // Handing over to nobody would lose the files: run as the first window.
    util::append_log("無法取得視窗的單一執行鎖，照常開啟視窗");
  }

  // config.txt without a menu line: the entry on the desktop decides.
  config::set_menu_probe([] { return platform::context_menu_entry_present(); });
  util::clean_old_work_files();
  delete_inbox_conv_files(util::data_subfolder("inbox").path);

  app::WindowOptions options;
  options.title = window_title();
  options.icon_rgba = render_window_icon();
  options.icon_size = kIconSize;
  app::Services services = app::default_services();
  services.give_up_hand_overs = [] {
    give_up_hand_overs([] { lock.release(); }, start_window_process);
  };
  const int code = app::run_window(options, std::move(request), std::move(services));
  // Ended in good order: no document it had in hand is to blame.
  app::end_documents_in_hand();
  if (app::abandoned_threads() != 0) {
    // A thread still inside PDFium would meet its static objects being
    // destroyed by a normal exit. Everything the window keeps is written by
    // now (settings, the inbox's moves, the log), so end here.
    util::append_log("結束時仍有工作未完成，視窗直接結束");
    // What such a thread wrote into work since the jobs were given up.
    app::remove_own_work_files(util::data_subfolder("work").path);
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace mainentry
