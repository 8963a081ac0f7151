// What the action bar shows, worked out from AppState without drawing: which
// buttons take clicks, their hover texts and the status line. Tested on the
// state; draw_action_bar only lays it out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "app/app_state.h"

namespace app {

struct AppState;

inline constexpr const char* kImagesHover = "一頁一張圖片";
inline constexpr const char* kRecentHover = "最近輸出的檔案";
inline constexpr const char* kShareHover = "把剛存好的檔用 QR 碼傳到手機（同一個 Wi-Fi）";
inline constexpr const char* kShareDisabledHover = "先存一份 PDF，或從「最近」裡挑一個檔";
inline constexpr size_t kStatusHoverLines = 12;

struct StatusLine {
  std::string text;                     // the newest message
  StatusKind kind = StatusKind::kInfo;  // coloured when drawn (status_colour)
  std::string hover;                    // the newest 12, newest first, one a line
};

struct ActionBarModel {
  // A document with pages is selected and no job runs (nor a file dialog):
  // buttons 1 to 4, and 5 with a printer.
  bool ready = false;
  bool print_enabled = false;
  std::string print_hover;
  bool share_enabled = false;
  std::string share_hover;
  std::optional<std::string> busy_text;
  std::optional<StatusLine> status;
};

ActionBarModel action_bar_model(const AppState& state);

}  // namespace app
