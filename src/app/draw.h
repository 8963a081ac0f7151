// Drawing the main window from AppState: panels, centre, floating windows.
// Reads the state and records what the user asked for in UiActions; the
// frame loop applies them after drawing.
#pragma once

#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/services.h"

namespace app {

struct UiActions {
  bool close_window = false;  // "丟掉並關閉"
  bool install_printers = false;
};

// Layout state that lives only as long as the window (not persisted).
// Sizes are pixels; initial_layout() gives the first ones for the scale.
struct LayoutState {
  float left_width = 230;
  float right_width = 340;
  float bottom_height = 20;  // measured from the previous frame's content
  bool files_dragged_over = false;  // from the X connection (DragOverWatch)
  std::optional<std::string> office_status;  // asked once: it looks for programs
};

inline constexpr float kMinPanelWidth = 96;

// The panels, the centre area, the floating windows and the drop hint.
void draw_main_window(AppState& state, Services& services, LayoutState& layout, UiActions& actions);

// The width a splitter drag leaves a side panel: never below 96 and never so
// wide that the centre would vanish.
float clamp_panel_width(float wanted, float other_panel, float window_width,
                        float min_width = kMinPanelWidth);

LayoutState initial_layout();

}  // namespace app
