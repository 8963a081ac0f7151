// The main window drawn in a headless ImGui context (no window, no GL), for
// fixtures that find, click and type into widgets by their traced labels.
// SetUp makes the context (theme 3, the font atlas) and gives `services`
// do-nothing stand-ins for config, quick sets, the menu sync, the printer
// probe and the inbox; a fixture adds its own services, then makes `state`
// with new_state().
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "app/app_core.h"
#include "app/app_state.h"
#include "app/intent.h"
#include "app/services.h"
#include "gui/view_state.h"
#include "gui/widgets.h"

namespace app {

class HeadlessWindow : public ::testing::Test {
 protected:
  explicit HeadlessWindow(ImVec2 display_size = ImVec2(1220, 820)) : display_size_(display_size) {}
  void SetUp() override;
  void TearDown() override;

  void new_state(config::StartRequest request = {});

  // One frame with the mouse at `mouse`, its left button as given; the
  // frame's intents (also kept in `last`) from before they were applied.
  Intents frame(ImVec2 mouse = ImVec2(-1, -1), bool down = false);
  // Press and release on a traced item's centre (with ctrl held when asked);
  // the intents of the release frame. A missing label fails the test.
  Intents click(std::string_view label, size_t n = 0, bool ctrl = false);
  Intents click_at(const ui::TraceItem& item, bool ctrl = false);

  // The n-th traced item with this text (labels can repeat), or null.
  static const ui::TraceItem* find(std::string_view text, size_t n = 0);
  static size_t count(std::string_view text);
  static ImVec2 centre(const ui::TraceItem& item);

  Services services;
  AppState state;
  ViewState view;
  Intents last;
  // Off for fixtures that drive the drawing alone, without the per-frame
  // state update (job messages, timers).
  bool run_frame_begin = true;

 private:
  static void build_fonts();
  ImVec2 display_size_;
};

}  // namespace app
