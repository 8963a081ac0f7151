// The main window's layout: the action bar at the bottom, the documents on
// the left, the options on the right, the centre between them; then the
// floating windows and the drop hint.
#include <imgui.h>

#include <algorithm>
#include <vector>

#include "app/app_state.h"
#include "app/documents/documents_state.h"
#include "app/theme.h"
#include "gui/panel_frame.h"
#include "gui/panels.h"
#include "gui/view_state.h"
#include "gui/widgets.h"

namespace app {

// Returns wanted held between min_width and the room left once the other panel and a centre of
// min_width are taken out. For example, wanted 500, other panel 340, window 1000 and min_width 200
// give most = max(200, 460) = 460, so the result is 460. When the window is too narrow, most falls
// back to min_width and the panel gets exactly min_width.
float clamp_panel_width(float wanted, float other_panel, float window_width, float min_width) {
  float most = std::max(min_width, window_width - other_panel - min_width);
  return std::clamp(wanted, min_width, most);
}

ViewState initial_view() {
  ViewState view;
  view.left_width = ui::pt(230);
  view.right_width = ui::pt(340);
  return view;
}

void draw_main_window(const AppState& state, ViewState& view, Intents& intents) {
  // The trace collects the items that widgets record while drawing; clearing it first keeps only
  // this frame's items.
  ui::frame_trace().clear();
  const ThemeRow& t = theme();
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 origin = vp->Pos;
  const float W = vp->Size.x, H = vp->Size.y;
  const float min_w = ui::pt(kMinPanelWidth);

  // Action bar at the bottom, at its fixed height from the first frame on.
  const float bottom = action_bar_height();
  if (begin_panel("##action_bar", ImVec2(origin.x, origin.y + H - bottom), ImVec2(W, bottom),
                  t.window_bg)) {
    draw_action_bar(state, view, intents);
  }
  ImGui::End();

  // At least 1 so the side panels never get a zero or negative height when the window is no taller
  // than the action bar.
  float side_h = std::max(1.0f, H - bottom);
  // The left width is clamped against the old right width first, and the right against the new
  // left, so the left panel keeps its width when both cannot fit.
  view.left_width = clamp_panel_width(view.left_width, view.right_width, W, min_w);
  view.right_width = clamp_panel_width(view.right_width, view.left_width, W, min_w);
  if (begin_panel("##documents", origin, ImVec2(view.left_width, side_h), t.panel_bg)) {
    draw_documents_panel(state, view, intents);
  }
  ImGui::End();
  if (begin_panel("##options", ImVec2(origin.x + W - view.right_width, origin.y),
                  ImVec2(view.right_width, side_h), t.panel_bg)) {
    draw_options_panel(state, view, intents);
  }
  ImGui::End();

  // Held at 1 or more for a window narrower than both panels together.
  float centre_w = std::max(1.0f, W - view.left_width - view.right_width);
  if (begin_panel("##centre", ImVec2(origin.x + view.left_width, origin.y),
                  ImVec2(centre_w, side_h), t.panel_bg)) {
    if (state.docs.documents.empty()) {
      draw_printer_card(state, view, intents);
    } else {
      draw_page_view(state, view, intents);
    }
    // The splitters sit at absolute positions on the panel borders; the cursor is put back
    // afterwards so they do not move where the centre's content ended.
    ImVec2 cursor = ImGui::GetCursorScreenPos();
    float dl = splitter("##split_left", origin.x + view.left_width, origin.y, side_h);
    float dr = splitter("##split_right", origin.x + W - view.right_width, origin.y, side_h);
    ImGui::SetCursorScreenPos(cursor);
    // A positive dl widens the left panel and a positive dr narrows the right one. The panels were
    // already drawn this frame, so the new widths show from the next frame.
    view.left_width = clamp_panel_width(view.left_width + dl, view.right_width, W, min_w);
    view.right_width = clamp_panel_width(view.right_width - dr, view.left_width, W, min_w);
  }
  ImGui::End();

  draw_floating_windows(state, view, intents);
  draw_drop_hint(view);
}

}  // namespace app
