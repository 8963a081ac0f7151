// Everything the window does to the world outside AppState, as one table of
// functions: settings files, the shell, the agent, threads, dialogs. Nothing
// here changes AppState: the rules that do live in the areas (apply.h) and
// call these for their effects. default_services() wires the real
// implementations; tests swap in fakes and count calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialog_request.h"
#include "app/documents_in_hand.h"
#include "app/output/output_jobs.h"
#include "app/page_view/page_view_state.h"
#include "app/repaint.h"
#include "app/ui_event.h"
#include "config/app_config.h"
#include "config/output_naming.h"
#include "config/quick_sets.h"
#include "office/office_convert.h"
#include "printers/virtual_printers.h"
#include "share/share_server.h"

namespace app {

namespace fs = std::filesystem;

// What a job thread gets to report back.
struct JobLink {
  EventSender sender;
  RepaintHandle repaint;
};

struct PrinterSetupRequest {
  bool install = true;
  std::vector<std::string> extra_args;  // "<port>:<name>", "off:<port>"
};

// Files for the conversion job, with the Excel settings and a password.
struct ConversionRequest {
  std::vector<fs::path> files;
  office::ConvertOptions options;  // the password in it is wiped after use
};

// Files for the virtual printer's queue.
struct PrintRequest {
  std::string queue;
  std::vector<fs::path> files;
};

struct Services {
  // Settings files.
  std::function<config::AppConfig()> load_config;
  std::function<void(const config::AppConfig&)> save_config;
  std::function<std::vector<config::QuickSet>()> load_quick_sets;
  // A received or converted document's title as the file-name rule names it
  // (config::name_by_rule): its cleaned name and its output name. A rule
  // holding {序號} takes the day's next number from seq.txt.
  std::function<config::RuleName(const std::string& rule, const std::string& title)> name_by_rule;
  std::function<void(const std::vector<fs::path>&)> add_recent_outputs;

  // Shell and agent.
  // Opens the file with its program; when no program opens it, a Notice
  // naming the file comes back through the link.
  std::function<void(const fs::path&, JobLink)> shell_open;
  std::function<void(const fs::path&)> show_in_file_manager;
  std::function<void(bool)> set_autostart;
  std::function<bool()> agent_running;
  // Whether the agent's intake waits for room on the disk.
  std::function<bool()> agent_intake_paused;
  std::function<void()> start_agent_process;
  std::function<void()> ask_agent_to_close;
  std::function<void(bool enabled)> start_context_menu_sync;
  std::function<std::string()> office_status_text;
  // At start-up: the received jobs a window that died had in hand, set
  // aside instead of opened (documents_in_hand.h).
  std::function<std::vector<SetAsideDocument>()> set_aside_left_in_hand;

  // Job threads: each gets copies of what it needs and reports through the link.
  std::function<void(JobLink)> start_printer_probe;
  std::function<void(PrinterSetupRequest, JobLink)> start_printer_setup;
  // The page renderer's thread, fed through AppState's render_sender;
  // `stop` is a sender of the same channel, kept by the thread's owner
  // (finish_jobs ends it).
  std::function<void(RenderChannel::Receiver, RenderChannel::Sender stop, JobLink)>
      start_page_renderer;
  // Builds the output preview; ends with PreviewReady unless already stale.
  std::function<void(PreviewBuild, JobLink)> start_preview_build;
  // Offers files to a phone (the "share" start-up key, the action bar, a
  // recent output): the window starts the share at its next frame.
  std::function<void(std::vector<fs::path>, JobLink)> start_phone_share;

  // Inbox intake and adding files.
  std::function<fs::path()> inbox_folder;
  // Opens received PDFs: DocumentLoaded or a Notice per file.
  std::function<void(std::vector<fs::path>, JobLink)> start_document_loader;
  // Converts added files; ends with ConversionDone in every case.
  std::function<void(ConversionRequest, JobLink)> start_conversion_job;
  // Whether CUPS can print this file to the virtual queue (by content).
  std::function<bool(const fs::path&)> can_print;
  // The system's printers: display name, port marker, CUPS queue.
  std::function<std::vector<printers::InstalledPrinter>()> list_printers;
  // Hands files to the virtual queue through CUPS, 2 s apart.
  std::function<void(PrintRequest, JobLink)> start_print_with_own_program;

  // Native dialogs (open, save, choose folder) on a thread of their own;
  // the answer comes back as a DialogResult event.
  std::function<void(DialogRequest, JobLink)> open_dialog;

  // Waits (bounded) for the window's one-shot job threads at exit and gives
  // up the rest; `terminated` (SIGTERM): the user's own jobs get a short
  // wait only, as the documents not output stay in the inbox.
  std::function<void(bool terminated)> finish_jobs;
  // Stops every save at once ("丟掉並關閉"): nothing more of them is
  // written, what they wrote is taken back, their qpdf runs end.
  std::function<void()> stop_output;
  // The closing window stops taking hand-overs: a window started from now
  // on is the first, and a request that came in unread starts one.
  std::function<void()> give_up_hand_overs;

  // The window.
  std::function<void()> restore_and_focus;
  // A linear-filtered texture from a picture; released after the frame that
  // drew it. Null when no window is there to make one.
  std::function<std::shared_ptr<struct Texture>(const platform::RgbaImage&)> create_texture;

  // Save, page images, save under a name, print on paper: one thread each,
  // ending with one JobFinished.
  std::function<void(OutputJob, JobLink)> start_output_job;

  // The settings page, the quick-save sets and recent outputs windows.
  // Makes a theme current: the style and the title bar's variant.
  std::function<void(uint8_t index)> apply_theme;
  std::function<void(const std::vector<config::QuickSet>&)> save_quick_sets;
  // Shows a file selected in the file manager, on a thread of its own.
  std::function<void(const fs::path&)> reveal_file;
  // The Office kinds the context menu would offer on this computer.
  std::function<std::vector<std::string>()> context_menu_kinds;

  // Sending to a phone: a LAN share of the files (127.0.0.1 only with
  // loopback), and a nearest-neighbour texture for its QR code.
  std::function<util::Result<share::ShareServer>(std::vector<fs::path>, bool loopback)> open_share;
  std::function<std::shared_ptr<struct Texture>(const platform::RgbaImage&)> create_pixel_texture;
};

// The real implementations: settings files, the engine, CUPS, the desktop
// and the agent, as the window uses them outside tests.
Services default_services();

}  // namespace app
