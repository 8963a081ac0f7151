#include "app/services.h"

#include <mutex>
#include <set>

#include "app/app_state.h"
#include "config/file_name_rules.h"
#include "config/recent_outputs.h"
#include "util/log.h"

namespace app {

namespace {

// Parts of the window that other work items build are reached through these
// stand-ins until they exist; each says so once in the log.
void log_missing_once(const char* what) {
  static std::mutex mutex;
  static std::set<std::string> said;
  std::lock_guard lock(mutex);
  if (said.insert(what).second) util::append_log(std::string("尚未接上：") + what);
}

}  // namespace

Services default_services() {
  Services s;
  s.load_config = [] { return config::load_config(); };
  s.save_config = [](const config::AppConfig& c) { config::save_config(c); };
  s.load_quick_sets = [] { return config::load_quick_sets(); };
  s.expand_file_name_rule = [](const std::string& rule, const std::string& name, bool commit) {
    return config::expand_file_name_rule(rule, name, commit);
  };
  s.add_recent_outputs = [](const std::vector<std::filesystem::path>& p) { config::add_recent_outputs(p); };

  s.shell_open = [](const std::filesystem::path&) { log_missing_once("shell_open"); };
  s.explorer_select = [](const std::filesystem::path&) { log_missing_once("explorer_select"); };
  s.set_autostart = [](bool) { log_missing_once("set_autostart"); };
  s.agent_running = [] {
    log_missing_once("agent_running");
    return true;  // so nothing tries to start an agent that cannot be found
  };
  s.start_agent_process = [] { log_missing_once("start_agent_process"); };
  s.ask_agent_to_close = [] { log_missing_once("ask_agent_to_close"); };
  s.start_context_menu_sync = [](bool) { log_missing_once("sync_context_menu"); };

  // Until the probe exists the window learns of no printer, as when the
  // printer enumeration fails.
  s.start_printer_probe = [](EventSender sender, RepaintHandle repaint) {
    log_missing_once("printer probe");
    sender.send(config::PrinterList{});
    sender.send(config::PrinterState{});
    sender.send(QuickSavePrinters{});
    repaint.request();
  };
  s.start_printer_setup_job = [](AppState&, bool) { log_missing_once("printer setup job"); };
  s.add_files = [](AppState&, const std::vector<std::filesystem::path>& files) {
    if (!files.empty()) log_missing_once("add_files");
  };
  s.scan_inbox = [](AppState&) {};
  s.start_phone_share = [](AppState&, const std::filesystem::path&) { log_missing_once("phone share"); };
  s.discard_preview = [](AppState& st) {
    if (st.preview_file) {
      std::error_code ec;
      std::filesystem::remove(st.preview_file->path, ec);
    }
    st.preview_file.reset();
    st.preview_error.reset();
  };
  s.stop_renderer = [] {};
  s.office_status_text = [] { return std::string(); };
  s.restore_and_focus = [] {};
  return s;
}

}  // namespace app
