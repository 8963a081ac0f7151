// What only the drawing keeps between frames: panel sizes and what the X
// connection says about a drag. Not part of AppState: no rule reads it, and nothing of it outlives
// the window.
#pragma once

#include <optional>
#include <string>

namespace app {

inline constexpr float kMinPanelWidth = 96;

struct ViewState {
  float left_width = 230;
  float right_width = 340;
  bool files_dragged_over = false;  // from the X connection (DragOverWatch)
};

// The first sizes, in pixels for the current scale.
ViewState initial_view();

// The width a splitter drag leaves a side panel: never below 96 and never so
// wide that the centre would vanish.
float clamp_panel_width(float wanted, float other_panel, float window_width,
                        float min_width = kMinPanelWidth);

}  // namespace app
