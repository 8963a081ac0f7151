// The window's rules without the window: start-up of the state, the effect of
// every UiEvent, the frame's opening steps, closing, screenshot mode and the
// exit hook. The drawing code (main_window.cpp, draw_*.cpp) calls these; the
// unit tests call them with fake Services.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/apply.h"
#include "app/services.h"
#include "app/window/session_state.h"
#include "config/shared_types.h"

namespace app {

// ---- start-up ----

// "theme" and "split" values: digits with at most one leading "+", at most
// 255; anything else is 0.
uint8_t parse_small_unsigned(std::string_view text);

// The start-up keys that open windows or start a share.
struct StartKeys {
  bool settings = false;
  bool presets = false;
  bool recent = false;
  std::optional<std::string> share;  // the first "share" value
};

// Applies the --set pairs in order to the settings (the last pair of a key
// wins) and collects the start-up keys.
StartKeys apply_start_overrides(config::AppConfig& config,
                                const std::vector<std::pair<std::string, std::string>>& sets);

// Everything of start-up that needs no window: channels, settings and
// overrides, start-up keys, context-menu upkeep (not in screenshot mode), the
// printer probe, the start-up files and the first inbox scan. The caller
// applies the theme and makes the fonts.
AppState new_app_state(config::StartRequest request, Services& services, RepaintHandle repaint,
                       SteadyClock::time_point now);

// ---- each frame ----

inline constexpr auto kInboxScanInterval = std::chrono::milliseconds(300);
inline constexpr auto kIdleRepaint = std::chrono::milliseconds(350);

// Steps 1 to 4: inbox poll, the 350 ms repaint, every queued event, the
// files dropped in this frame; then what the panels need asked once.
void frame_begin(AppState& state, Services& services, SteadyClock::time_point now,
                 std::vector<fs::path> dropped);

// What a job started now needs to report back.
JobLink link(const AppState& state);

// ---- closing ----

// Documents not output yet, plus loads and conversions still under way:
// what closing now would lose.
size_t documents_at_risk(const AppState& state);

enum class CloseDecision { kProceed, kCancelAndConfirm };

// The toolkit reported a close request.
CloseDecision on_close_requested(AppState& state);
std::string close_confirm_text(const AppState& state);

// ---- screenshot mode ----

inline constexpr int kShotIdleFrames = 12;
inline constexpr auto kShotTimeLimit = std::chrono::seconds(60);

bool window_busy(const AppState& state);

enum class ShotAction { kNone, kCapture, kClose };

// Once per frame in screenshot mode. kCapture exactly once: at the 12th idle
// frame in a row, or when the time limit has passed (logged as "截圖逾時").
// kClose once the capture has been attempted.
ShotAction screenshot_step(AppState& state, SteadyClock::time_point now,
                           std::chrono::milliseconds limit = kShotTimeLimit);

// ---- exit ----

enum class ExitKind {
  kWindowClosed,  // the user closed the window (or screenshot mode ended)
  kTerminated,    // SIGTERM/SIGINT: keep what the user has not output yet
};

// Stops the renderer, writes config.txt (not in screenshot mode), drops the
// preview and deletes the inbox files this window took, except: in screenshot
// mode none is deleted; a file that never became a document, or whose
// document was removed before any output held it, moves to work (it may be
// the only copy of a print job); on kTerminated the files of documents not
// output yet stay for the next start.
// A close by "丟掉並關閉" with documents to lose (session.discarding) stops
// their saves at once: nothing of them is written. Last, once the inbox
// files are dealt with, the window gives up taking hand-overs.
void on_main_window_exit(AppState& state, Services& services, ExitKind kind);

// The inbox files this window took, dealt with as on_main_window_exit says.
void release_taken_files(AppState& state, ExitKind kind);

// The name such a file takes in work: "<stem>.kept<ext>".
fs::path kept_job_name(const fs::path& job);

}  // namespace app
