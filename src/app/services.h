// Everything the window's logic does to the world outside AppState, as one
// table of functions: settings files, the shell, the agent, the jobs of other
// parts of the window. default_services() wires the real implementations;
// tests swap in fakes and count calls.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/repaint.h"
#include "app/ui_event.h"
#include "config/app_config.h"
#include "config/quick_sets.h"

namespace app {

struct AppState;

struct Services {
  // Settings files.
  std::function<config::AppConfig()> load_config;
  std::function<void(const config::AppConfig&)> save_config;
  std::function<std::vector<config::QuickSet>()> load_quick_sets;
  // {名稱}, {序號} and the rest; commit takes a number from seq.txt.
  std::function<std::string(const std::string& rule, const std::string& name, bool commit)>
      expand_file_name_rule;
  std::function<void(const std::vector<std::filesystem::path>&)> add_recent_outputs;

  // Shell and agent.
  std::function<void(const std::filesystem::path&)> shell_open;
  std::function<void(const std::filesystem::path&)> explorer_select;
  std::function<void(bool)> set_autostart;
  std::function<bool()> agent_running;
  std::function<void()> start_agent_process;
  std::function<void()> ask_agent_to_close;
  std::function<void(bool enabled)> start_context_menu_sync;

  // Jobs and other parts of the window.
  std::function<void(EventSender, RepaintHandle)> start_printer_probe;
  // Installs (true) or removes the virtual printers; sets busy_text.
  std::function<void(AppState&, bool install)> start_printer_setup_job;
  std::function<void(AppState&, const std::vector<std::filesystem::path>&)> add_files;
  std::function<void(AppState&)> scan_inbox;
  // Offers one file to a phone (the "share" start-up key).
  std::function<void(AppState&, const std::filesystem::path&)> start_phone_share;
  std::function<void(AppState&)> discard_preview;
  std::function<void()> stop_renderer;
  // Waits (bounded) for the window's one-shot job threads at exit.
  std::function<void()> finish_jobs;
  std::function<std::string()> office_status_text;

  // The window.
  std::function<void()> restore_and_focus;
  // A linear-filtered texture from a picture; released after the frame that
  // drew it. Null when no window is there to make one.
  std::function<std::shared_ptr<struct Texture>(const platform::RgbaImage&)> create_texture;
};

// The real implementations where they exist, and quiet stand-ins where the
// part that owns them is not built yet (each stand-in says so in the log once).
Services default_services();

}  // namespace app
