// AppState: the one record behind the main window.
//
// Built once by new_app_state, owned by the window thread, read and edited in
// place by the frame update and by everything drawn from it. Background jobs
// never see it: they get copies, an EventSender and a RepaintHandle, and
// report through UiEvent values. No ImGui or GL in here, so every rule is
// testable without a window.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/repaint.h"
#include "app/theme.h"
#include "app/ui_event.h"
#include "config/app_config.h"
#include "config/quick_sets.h"
#include "config/shared_types.h"

namespace app {

using SteadyClock = std::chrono::steady_clock;

struct DocumentEntry {
  std::string output_name;
  std::vector<PageRef> pages;
  bool exported = false;
};

struct StatusMessage {
  std::string message;
  Rgba colour;
};

inline constexpr size_t kMaxStatusMessages = 30;
inline constexpr size_t kMaxUndoSnapshots = 20;

// A GPU texture, opaque here; the window makes and frees them (a texture is
// freed only after the frame that drew it has been rendered).
struct Texture;
using TextureRef = std::shared_ptr<Texture>;

struct CachedImage {
  TextureRef texture;  // empty: the page could not be drawn
};

struct PasswordPrompt {
  fs::path path;
  std::string typed;  // wiped when the prompt closes
};

struct PreviewRequest {
  std::vector<PageRef> pages;
  config::OutputOptions options;
};

struct AppState {
  EventSender event_sender;
  EventReceiver event_receiver;
  RepaintHandle repaint;

  config::AppConfig config;
  std::vector<DocumentEntry> documents;
  std::vector<std::vector<DocumentEntry>> undo_stack;  // at most 20 snapshots
  std::vector<StatusMessage> status_messages;          // oldest first, at most 30

  std::string print_printer;
  uint16_t print_copies = 1;
  bool print_duplex = false;
  bool print_monochrome = false;
  std::vector<std::string> printer_names;
  std::string excel_sheets_text;
  std::vector<config::QuickSet> quick_sets;
  std::string new_set_name;
  std::vector<std::pair<std::string, std::string>> own_printers;
  std::vector<fs::path> last_outputs;
  std::optional<std::string> busy_text;

  std::optional<PreviewFile> preview_file;
  std::optional<std::string> preview_error;
  std::optional<PreviewRequest> preview_request;
  std::optional<PasswordPrompt> password_prompt;
  std::optional<std::string> shot_path;
  SteadyClock::time_point last_inbox_scan{};
  std::optional<SteadyClock::time_point> preview_changed_at;
  std::map<PageImageRequest, CachedImage> page_image_cache;
  std::set<PageImageRequest> pending_page_images;
  std::set<fs::path, config::PathKeyLess> taken_files;
  bool shot_done = false;
  bool shot_written = false;  // the screenshot file really exists
  std::map<fs::path, std::string, config::PathKeyLess> source_titles;
  uint64_t selected_entry = 0;
  uint64_t selected_page = 0;
  uint64_t running_conversions = 0;
  // Files handed to the loader whose DocumentLoaded (or failure) has not
  // come back yet: closing now would lose them.
  uint64_t pending_loads = 0;
  uint64_t preview_job_no = 0;
  uint32_t image_dpi = 200;
  int32_t idle_frames = 0;
  uint8_t printer_state = 2;  // 0 not installed, 1 ready, 2 no probe result yet
  bool any_own_printer = false;
  bool context_menu_on = false;
  bool close_confirm_open = false;
  bool close_allowed = false;
  bool settings_open = false;
  bool sets_open = false;
  bool recent_open = false;

  SteadyClock::time_point started_at{};

  bool screenshot_mode() const { return shot_path.has_value(); }
  // The selected document, or null when the index is past the list.
  DocumentEntry* selected_document();
};

// Appends; when the list already held 30 or more, drops the oldest.
void push_status_message(AppState& state, std::string text, Rgba colour);

// Same length, and per position the same rotation, index and path (paths
// compared component by component; "\" is an ordinary character).
bool same_pages(const std::vector<PageRef>& a, const std::vector<PageRef>& b);

// Entries whose pages were not output yet.
size_t unexported_count(const AppState& state);

// Pulls selected_entry back onto the list (0 when it is empty).
void clamp_selection(AppState& state);

}  // namespace app
