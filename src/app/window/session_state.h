// The window's own life: when it started, the inbox poll, closing and the
// screenshot mode.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace app {

using SteadyClock = std::chrono::steady_clock;

struct SessionState {
  SteadyClock::time_point started_at{};
  SteadyClock::time_point last_inbox_scan{};
  bool close_allowed = false;
  // Set by "丟掉並關閉": the frame closes the window.
  bool close_now = false;
  // "丟掉並關閉" with documents to lose: their saves stop at once rather
  // than being waited for.
  bool discarding = false;

  std::optional<std::string> shot_path;  // present: screenshot mode
  bool shot_done = false;
  bool shot_written = false;  // the screenshot file really exists
  int32_t idle_frames = 0;
};

}  // namespace app
