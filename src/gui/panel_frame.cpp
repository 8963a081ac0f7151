/*
 * Opens the fixed panels, the centred floating windows and a drag handle between panels.
 * begin_panel sets an exact position and size, no title, border or rounding, and only horizontal
 * padding, filled with the given colour. Its style pushes are popped right after Begin, which is
 * where they apply. As with any ImGui Begin, End is still owed whatever Begin returns.
 * begin_floating recentres its window on every frame and lets it size itself to its content.
 */
#include "gui/panel_frame.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/theme.h"
#include "gui/colours.h"
#include "gui/fonts.h"
#include "gui/widgets.h"

namespace app {

namespace {

constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing;

constexpr ImGuiWindowFlags kFloatingFlags =
    ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
    ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;

}  // namespace

bool begin_panel(const char* id, ImVec2 pos, ImVec2 size, Rgba fill) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(ui::pt(10), 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(fill));
  bool open = ImGui::Begin(id, nullptr, kPanelFlags);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  return open;
}

float splitter(const char* id, float x, float top, float height) {
  ImGui::SetCursorScreenPos(ImVec2(x - ui::pt(3), top));
  // The handle is an invisible button 6 points wide, centred on x, and at least 1 pixel tall.
  ImGui::InvisibleButton(id, ImVec2(ui::pt(6), std::max(1.0f, height)));
  if (ImGui::IsItemHovered() || ImGui::IsItemActive())
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  // The result is the pointer's horizontal movement in pixels for this frame while the handle is
  // held, and 0 otherwise. The caller moves the divider itself.
  return ImGui::IsItemActive() ? ImGui::GetIO().MouseDelta.x : 0.0f;
}

bool begin_floating(const char* title, const char* id, bool* open) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // The part after "##" fixes the window's identity, so the displayed title can differ from the id
  // and still keep one window.
  std::string full = ui_text(title) + "##" + id;
  return ImGui::Begin(full.c_str(), open, kFloatingFlags);
}

}  // namespace app
