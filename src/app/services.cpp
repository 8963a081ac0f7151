#include "app/services.h"

#include <mutex>
#include <set>

#include "app/app_state.h"
#include "agent/launch.h"
#include "app/jobs.h"
#include "config/file_name_rules.h"
#include "config/recent_outputs.h"
#include "office/context_menu.h"
#include "office/office_discovery.h"
#include "platform/agent_control.h"
#include "platform/desktop_entries.h"
#include "platform/shell_open.h"
#include "printers/printer_probe.h"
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

// A save or an elevation prompt may still be running when the window closes.
constexpr std::chrono::milliseconds kJobExitWait{10000};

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

  s.shell_open = [](const std::filesystem::path& p) { platform::shell_open(p); };
  s.explorer_select = [](const std::filesystem::path& p) { platform::explorer_select(p); };
  s.set_autostart = [](bool on) { platform::set_autostart(on); };
  s.agent_running = [] { return platform::agent_running(); };
  s.start_agent_process = [] { agent::start_agent_process(); };
  s.ask_agent_to_close = [] { platform::ask_agent_to_close(); };

  auto jobs = std::make_shared<JobRegistry>();
  s.finish_jobs = [jobs] { jobs->finish(kJobExitWait); };
  s.start_context_menu_sync = [jobs](bool on) {
    jobs->start("context menu", [on] { office::sync_context_menu_thread(on); });
  };
  s.start_printer_probe = [jobs](EventSender sender, RepaintHandle repaint) {
    jobs->start(
        "printer probe",
        [sender, repaint] {
          printers::ProbeSink sink;
          sink.printer_list = [sender](config::PrinterList l) { sender.send(std::move(l)); };
          sink.printer_state = [sender](config::PrinterState st) { sender.send(st); };
          sink.quick_save_printers = [sender](printers::QuickSavePrinters q) {
            sender.send(QuickSavePrinters{std::move(q)});
          };
          sink.repaint = [repaint] { repaint.request(); };
          printers::printer_status_thread(std::move(sink));
        },
        // A probe that died still answers, as a failed enumeration does.
        [sender, repaint] {
          sender.send(config::PrinterList{});
          sender.send(config::PrinterState{});
          repaint.request();
        });
  };
  s.start_printer_setup_job = [jobs](AppState& st, bool install) {
    st.busy_text = install ? "安裝中…請在跳出的視窗按「是」" : "移除中…請在跳出的視窗按「是」";
    config::ElevationRequest req;
    req.install = install;
    if (install) {
      for (const auto& q : st.quick_sets) req.extra_args.push_back(std::to_string(q.port) + ":" + q.name);
      for (uint16_t port : st.config.base_off) req.extra_args.push_back("off:" + std::to_string(port));
    }
    EventSender sender = st.event_sender;
    RepaintHandle repaint = st.repaint;
    req.reply = [sender](config::SetupResult r) { sender.send(std::move(r)); };
    req.repaint = [repaint] { repaint.request(); };
    jobs->start(
        "printer setup", [req] { printers::elevation_thread(req); },
        [sender, repaint, install] {
          sender.send(config::SetupResult{"內部錯誤", 1u, install});
          repaint.request();
        });
  };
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
  s.office_status_text = [] { return office::office_status_text(); };
  s.restore_and_focus = [] {};
  return s;
}

}  // namespace app
