#include "agent/agent_modes.h"

#include <gio/gio.h>
#include <glib-object.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "agent/agent_settings.h"
#include "agent/intake.h"
#include "agent/intake_ports.h"
#include "agent/intake_room.h"
#include "agent/job_return.h"
#include "agent/launch.h"
#include "agent/notices.h"
#include "agent/print_peers.h"
#include "agent/quick_save.h"
#include "agent/set_supervisor.h"
#include "agent/watch_folder.h"
#include "config/app_config.h"
#include "config/printer_ports.h"
#include "office/context_menu.h"
#include "platform/agent_control.h"
#include "platform/desktop_entries.h"
#include "platform/desktop_notifier.h"
#include "platform/instance_lock.h"
#include "platform/peer_uid.h"
#include "platform/process.h"
#include "platform/session_state.h"
#include "platform/shell_open.h"
#include "platform/tray_icon.h"
#include "util/data_folder.h"
#include "util/env.h"
#include "util/log.h"
#include "util/result.h"
#include "util/stale_work_files.h"

namespace agent {

namespace {

constexpr auto kStopGrace = std::chrono::seconds(10);
// A job still arriving at the end gets this long to finish; after that it
// goes back to CUPS (job_return.h), which keeps it for the next start.
constexpr auto kReceiveGrace = std::chrono::milliseconds(1500);
constexpr auto kSupervisorPeriod = std::chrono::seconds(3);

// What the main loop's callbacks reach. Lives on run_agent's stack; the
// callbacks run only inside g_main_loop_run.
struct AgentLoop {
  GMainLoop* loop = nullptr;
  platform::ControlListener control;
  guint control_source = 0;
  GDBusConnection* bus = nullptr;
  std::unique_ptr<platform::DesktopNotifier> notifier;
  std::unique_ptr<platform::TrayIcon> tray;
};

AgentLoop* g_loop = nullptr;  // main thread only

gboolean drain_notices(gpointer) {
  for (const AgentNotice& notice : take_agent_notices())
    if (g_loop && g_loop->notifier) g_loop->notifier->show(notice);
  return G_SOURCE_REMOVE;
}

gboolean quit_on_signal(gpointer data) {
  g_main_loop_quit(static_cast<GMainLoop*>(data));
  return G_SOURCE_CONTINUE;
}

gboolean on_control(gint, GIOCondition, gpointer data) {
  auto* run = static_cast<AgentLoop*>(data);
  if (auto command = run->control.accept_command()) {
    std::string c = *command;
    if (!c.empty() && c.back() == '\r') c.pop_back();
    if (c == platform::kCloseCommand) g_main_loop_quit(run->loop);
  }
  return G_SOURCE_CONTINUE;
}

// Listener threads, including those the supervisor adds later.
class ListenerThreads {
 public:
  void start(std::function<void()> body) {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back(std::move(body));
  }
  void join_all() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace

void run_agent() {
  platform::InstanceLock lock("Agent");
  if (lock.outcome() == platform::LockOutcome::kHeld) return;

  util::clean_old_work_files();
  // Jobs cut off when an agent died (.part) and the scratch files of saves
  // killed with it: their processes are gone, so nobody else removes them.
  // CUPS sends a job whose transfer broke again.
  if (size_t removed = util::remove_dead_work_files(util::data_subfolder("work").path))
    util::append_log("已清除 " + std::to_string(removed) + " 個已結束程序留下的暫存檔");
  const bool no_ui = util::env().zedid_noui.has_value();

  // Of the settings only the context-menu flag matters here; the upkeep runs
  // beside everything else and is given a moment to finish at the end.
  config::set_menu_probe([] { return platform::context_menu_entry_present(); });
  const bool menu = config::load_config().menu;
  auto menu_done = std::make_shared<std::atomic<bool>>(false);
  std::thread menu_thread([menu, menu_done] {
    office::sync_context_menu_thread(menu);
    *menu_done = true;
  });

  AgentLoop run;
  run.loop = g_main_loop_new(nullptr, FALSE);
  g_loop = &run;
  if (auto opened = run.control.open(); !opened)
    util::append_log(opened.error().text + " " + opened.error().detail);
  else
    run.control_source = g_unix_fd_add(run.control.fd(), G_IO_IN, &on_control, &run);
  g_unix_signal_add(SIGTERM, &quit_on_signal, run.loop);
  g_unix_signal_add(SIGINT, &quit_on_signal, run.loop);
  g_unix_signal_add(SIGHUP, &quit_on_signal, run.loop);

  // Without a session bus (CI, a bare console) notices still reach the log.
  run.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (run.bus) {
    if (!no_ui) {
      platform::DesktopNotifier::Hooks hooks;
      // The file manager may take seconds to answer: not on the loop.
      hooks.reveal = [](const fs::path& file) {
        std::thread(platform::reveal_file_thread, file).detach();
      };
      hooks.open_window = [] { start_ui_process(std::string("--show")); };
      run.notifier = std::make_unique<platform::DesktopNotifier>(run.bus, std::move(hooks));
    }
    platform::TrayIcon::Hooks tray_hooks;
    tray_hooks.open_window = [] { start_ui_process(std::string("--show")); };
    tray_hooks.open_save_folder = [] {
      std::string dir = config::load_config().dir;
      if (!dir.empty()) std::thread(platform::show_in_file_manager, fs::path(dir)).detach();
    };
    tray_hooks.quit = [] { g_main_loop_quit(g_loop->loop); };
    run.tray = std::make_unique<platform::TrayIcon>(run.bus, !no_ui, std::move(tray_hooks));
  }
  set_notice_waker([] { g_idle_add(&drain_notices, nullptr); });

  util::data_subfolder("inbox");
  if (return_orphaned_quick_jobs(util::data_folder().path / "inbox") > 0) start_ui_process();

  StopFlags flags;
  IntakeLimits limits;
  const fs::path work = util::data_subfolder("work").path;
  // Jobs an earlier agent gave back and could not see settled in CUPS.
  std::thread([work] { take_back_left_jobs(work); }).detach();
  IntakeRoom room(work);
  room.set_pause_hook([](bool paused) { platform::mark_agent_intake_paused(paused); });
  QuickSaveSettings quick_settings;
  quick_settings.program = platform::own_executable_path();
  QuickSaveHooks quick_hooks;
  quick_hooks.open_window = [] { start_ui_process(); };
  quick_hooks.after_saved = [no_ui](const fs::path& saved) {
    if (!no_ui && quick_show_enabled()) platform::reveal_in_file_manager(saved);
  };
  QuickSaveWorkers workers(quick_settings, quick_hooks);

  IntakeHooks hooks;
  hooks.session_active = &platform::session_active;
  const uid_t own_uid = getuid();
  const std::optional<uid_t> cups_uid = cups_backend_uid();
  hooks.peer_check = [own_uid, cups_uid](int conn) {
    return judge_peer(platform::tcp_peer_uid(conn), own_uid, cups_uid);
  };
  hooks.open_window = [] { start_ui_process(); };
  hooks.quick_save = [&workers](const fs::path& claimed, const fs::path& inbox_pdf, bool is_set,
                                uint16_t set_port) {
    workers.start(QuickSaveJob{claimed, inbox_pdf, is_set, set_port});
  };

  const uint16_t shift = port_shift(util::env().zedid_port);
  ListenerThreads listeners;
  listeners.start([&] {
    run_intake_listener(shifted_port(kMainPort, shift), IntakeMode::kOpenWindow, 0, hooks, limits,
                        flags, &room);
  });
  listeners.start([&] {
    run_intake_listener(shifted_port(kQuickPort, shift), IntakeMode::kQuickDefault, 0, hooks,
                        limits, flags, &room);
  });
  SupervisorHooks supervisor;
  supervisor.set_ports = &quick_set_ports;
  supervisor.start_listener = [&](uint16_t set_port) {
    listeners.start([&, set_port] {
      run_intake_listener(shifted_port(set_port, shift), IntakeMode::kQuickSetPort, set_port, hooks,
                          limits, flags, &room);
    });
  };
  std::thread supervisor_thread([&] { run_set_supervisor(supervisor, kSupervisorPeriod, flags); });
  std::thread watch_thread([&] { run_watch_folder(default_watch_hooks(), flags.stop); });

  util::append_log("收件程式啟動");
  g_main_loop_run(run.loop);

  // Stop: no new connections, running quick saves get a bounded time, and
  // whatever is unfinished stays in the inbox for the window.
  flags.stop = true;
  if (run.control_source) g_source_remove(run.control_source);
  run.control.close();
  const auto stop_at = std::chrono::steady_clock::now();
  auto deadline = stop_at + kStopGrace;
  supervisor_thread.join();
  watch_thread.join();
  workers.stop(kStopGrace);
  // A job being received gets a moment; one still arriving then goes back.
  while (flags.receiving.load() > 0 &&
         std::chrono::steady_clock::now() < std::min(deadline, stop_at + kReceiveGrace))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  flags.abort = true;
  listeners.join_all();
  platform::mark_agent_intake_paused(false);
  set_notice_waker(nullptr);
  while (!menu_done->load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (menu_done->load())
    menu_thread.join();
  else
    menu_thread.detach();
  // Hand the last notices over; bounded, as a source may stay ready.
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  run.tray.reset();
  run.notifier.reset();
  if (run.bus) g_object_unref(run.bus);
  g_loop = nullptr;
  g_main_loop_unref(run.loop);
  util::append_log("收件程式結束");
}

int run_watchone_child(const std::vector<std::string>& args) {
  if (args.size() < 2) return 2;
  return watchone(args[0], args[1]);
}

}  // namespace agent
