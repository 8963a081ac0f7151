// The native window: GLFW + OpenGL 3 + Dear ImGui, its frame loop, closing,
// signals and screenshot mode. The window mode's only entry point into the
// window (src/gui over src/app).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/services.h"
#include "config/shared_types.h"

namespace app {

struct WindowOptions {
  std::string title;
  std::vector<uint8_t> icon_rgba;  // icon_size × icon_size RGBA, rows from the top
  int icon_size = 64;
  int width = 1220;
  int height = 820;
  int min_width = 980;
  int min_height = 600;
};

// SIGTERM and SIGINT (logout, kill) become an orderly exit of the window:
// settings written, documents not output kept for the next start. Call
// before the single-instance lock is taken, so no signal finds the process
// between taking it and opening the window without the handler.
void route_termination_signals();

// Opens the window, runs it until it closes and returns the exit code: 0, or
// 1 when the window could not be created or a screenshot run wrote no file.
int run_window(const WindowOptions& options, config::StartRequest request, Services services);

}  // namespace app
