/*
 * Lays out the main window each frame with Dear ImGui: an action bar along the bottom, a documents
 * panel on the left, an options panel on the right, and a centre panel between them. All are sized
 * from a LayoutState that carries widths and heights from one frame to the next. Two splitters
 * drawn in the centre panel change the side widths, which are clamped so each panel keeps a
 * minimum width. With no documents, the centre shows the printer card. The close confirmation and
 * the drop overlay are drawn last, so they sit above the panels. Button presses are not acted on
 * here: they set flags in UiActions for the caller.
 */
#include "app/draw.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/app_core.h"
#include "app/colours.h"
#include "app/fonts.h"
#include "app/widgets.h"

namespace app {

namespace {

// No saved settings, so ImGui's ini file cannot override the positions and sizes set every frame;
// the panels never come to the front, so floating windows stay above them.
constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing;

// Sized to its content and fixed in place.
constexpr ImGuiWindowFlags kFloatingFlags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                            ImGuiWindowFlags_NoResize |
                                            ImGuiWindowFlags_AlwaysAutoResize |
                                            ImGuiWindowFlags_NoSavedSettings;

// A fixed, square, outline-free frame with 10 points of margin left and right.
bool begin_panel(const char* id, ImVec2 pos, ImVec2 size, Rgba fill) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(ui::pt(10), 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(fill));
  // The style values are read by Begin, so they can be popped right after it. The caller must
  // still call End whatever this returns, as the callers below do.
  bool open = ImGui::Begin(id, nullptr, kPanelFlags);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  return open;
}

// A drag handle on a panel edge; returns the horizontal drag of this frame.
float splitter(const char* id, float x, float top, float height) {
  // A 6-point-wide strip centred on the edge at x. Its height is at least 1, since ImGui does not
  // accept a zero-size InvisibleButton.
  ImGui::SetCursorScreenPos(ImVec2(x - ui::pt(3), top));
  ImGui::InvisibleButton(id, ImVec2(ui::pt(6), std::max(1.0f, height)));
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  // The mouse movement counts only while the handle is held, so the drags added up over frames
  // follow the pointer.
  return ImGui::IsItemActive() ? ImGui::GetIO().MouseDelta.x : 0.0f;
}

void draw_printer_card(AppState& state, UiActions& actions, const std::string& office_status) {
  const ThemeRow& t = theme();
  ImGui::Dummy(ImVec2(0, ui::pt(50)));
  ui::centred_label("🖨 → 📄", &t.accent, FontRole::kHuge);
  ImGui::Dummy(ImVec2(0, ui::pt(14)));
  // Value 2 draws a spinner and asks for a repaint 33 ms later, so it keeps turning without any
  // input.
  if (state.printer_state == 2) {
    ui::spinner(ui::pt(30), true);
    state.repaint.request_after(std::chrono::milliseconds(33));
  } else if (state.printer_state == 1) {
    ui::centred_label("印表機已就緒", &t.success, FontRole::kHeading);
    ImGui::Dummy(ImVec2(0, ui::pt(8)));
    ui::centred_label("在任何軟體按「列印」，印表機選「Quorvel PDF」");
    ui::centred_label("選「Quorvel PDF-快存」則不跳視窗，直接存到指定資料夾", &t.weak_text);
  } else {
    ui::centred_label("還沒安裝虛擬印表機", &t.failure, FontRole::kHeading);
    ImGui::Dummy(ImVec2(0, ui::pt(8)));
    const char* install = "安裝「Quorvel PDF」印表機";
    ImGui::PushFont(Fonts::get().font(FontRole::kLarge));
    ImVec2 ts = ImGui::CalcTextSize(ui_text(install).c_str());
    // At least 280 by 42 points, and wider or taller when the text needs it. With a 400-point
    // content width and a 280-point button, it starts 60 points from the left edge.
    ImVec2 size(std::max(ui::pt(280), ts.x + ui::pt(24)), std::max(ui::pt(42), ts.y + ui::pt(12)));
    float left = ImGui::GetWindowContentRegionMin().x;
    float width = ImGui::GetWindowContentRegionMax().x - left;
    ImGui::SetCursorPosX(left + std::max(0.0f, (width - size.x) * 0.5f));
    ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(t.accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_vec4(t.selection_stroke));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_vec4(t.selection_bg));
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(t.on_accent));
    // Disabled while busy text is shown; a press only sets the flag.
    if (ui::button(install, !state.busy_text.has_value(), size)) actions.install_printers = true;
    // Pops the four colours pushed above, then the large font, in reverse order.
    ImGui::PopStyleColor(4);
    ImGui::PopFont();
    ui::centred_label("會跳出一次管理員同意；不會動到你原本的印表機", &t.weak_text);
  }
  ImGui::Dummy(ImVec2(0, ui::pt(24)));
  ui::centred_label("也可以直接把 Word、Excel、PowerPoint、PDF 檔（或整個資料夾）拖進來");
  if (!office_status.empty()) ui::centred_label(office_status, &t.weak_text);
}

void draw_close_confirm(AppState& state, UiActions& actions) {
  if (!state.close_confirm_open) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // A pivot of 0.5 puts the window's centre at the viewport's centre, every frame.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // The "##" suffix keeps the window's ID fixed, whatever text ui_text returns for the title.
  std::string title = ui_text("確定關閉？") + "##close_confirm";
  if (ImGui::Begin(title.c_str(), nullptr, kFloatingFlags)) {
    ui::label(close_confirm_text(state));
    if (ui::button("回去處理")) close_confirm_back(state);
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(theme().failure));
    // Discarding also closes the window, whereas "回去處理" only hands back to close_confirm_back.
    if (ui::button("丟掉並關閉")) {
      close_confirm_discard(state);
      actions.close_window = true;
    }
    ImGui::PopStyleColor();
  }
  // Called whether or not Begin returned true, as ImGui requires.
  ImGui::End();
}

void draw_drop_hint(const LayoutState& layout) {
  if (!layout.files_dragged_over) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImDrawList* fg = ImGui::GetForegroundDrawList();
  // Darkens the whole viewport with black at 160 of 255 alpha, on the foreground list, so it
  // covers every panel.
  fg->AddRectFilled(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y), IM_COL32(0, 0, 0, 160));
  std::string text = ui_text("放開就加入");
  ImFont* font = Fonts::get().font(FontRole::kHint);
  // No width limit and a wrap width of 0 give one unwrapped line, which is then centred.
  ImVec2 ts = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, text.c_str());
  fg->AddText(font, font->FontSize,
              ImVec2(vp->Pos.x + (vp->Size.x - ts.x) * 0.5f, vp->Pos.y + (vp->Size.y - ts.y) * 0.5f),
              to_u32(theme().selection_stroke), text.c_str());
}

}  // namespace

// Leaves room for the other panel plus at least one minimum width. With window 1000, other 340 and
// min 200, most is 460, so a wanted 600 becomes 460. When the window is too narrow, most falls
// back to min, and the panel gets min.
float clamp_panel_width(float wanted, float other_panel, float window_width, float min_width) {
  float most = std::max(min_width, window_width - other_panel - min_width);
  return std::clamp(wanted, min_width, most);
}

// In points; the bottom height is corrected from the action bar's content after the first frame.
LayoutState initial_layout() {
  LayoutState layout;
  layout.left_width = ui::pt(230);
  layout.right_width = ui::pt(340);
  layout.bottom_height = ui::pt(20);
  return layout;
}

void draw_main_window(AppState& state, Services& services, LayoutState& layout, UiActions& actions) {
  // Cleared at the start of each frame, so it only holds what this frame records.
  ui::frame_trace().clear();
  const ThemeRow& t = theme();
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 origin = vp->Pos;
  const float W = vp->Size.x, H = vp->Size.y;

  // Action bar at the bottom: its height is what its content took last frame.
  float bottom = std::max(ui::pt(20), layout.bottom_height);
  // The action bar is drawn first, because the side panels' height depends on it.
  if (begin_panel("##action_bar", ImVec2(origin.x, origin.y + H - bottom), ImVec2(W, bottom), t.window_bg)) {
    // The action bar's controls come with its own part of the window.
    layout.bottom_height = std::max(ui::pt(20), ImGui::GetCursorPosY());
  }
  ImGui::End();

  float side_h = std::max(1.0f, H - bottom);
  // The left panel is clamped against the old right width, and the right against the new left, so
  // the left width has priority when both do not fit.
  layout.left_width = clamp_panel_width(layout.left_width, layout.right_width, W, ui::pt(kMinPanelWidth));
  layout.right_width = clamp_panel_width(layout.right_width, layout.left_width, W, ui::pt(kMinPanelWidth));
  if (begin_panel("##documents", origin, ImVec2(layout.left_width, side_h), t.panel_bg)) {
    // The documents list comes with its own part of the window.
  }
  ImGui::End();
  if (begin_panel("##options", ImVec2(origin.x + W - layout.right_width, origin.y),
                  ImVec2(layout.right_width, side_h), t.panel_bg)) {
    // The output options come with their own part of the window.
  }
  ImGui::End();

  float centre_w = std::max(1.0f, W - layout.left_width - layout.right_width);
  if (begin_panel("##centre", ImVec2(origin.x + layout.left_width, origin.y), ImVec2(centre_w, side_h),
                  t.panel_bg)) {
    if (state.documents.empty()) {
      // Asked for once and then kept in the layout for later frames.
      if (!layout.office_status) layout.office_status = services.office_status_text();
      draw_printer_card(state, actions, *layout.office_status);
    } else {
      clamp_selection(state);
      // The page view of the selected document comes with its own part.
    }
    // The splitters move the cursor to the panel edges; it is saved here and put back afterwards,
    // so the layout of the centre content is not disturbed.
    ImVec2 cursor = ImGui::GetCursorScreenPos();
    float dl = splitter("##split_left", origin.x + layout.left_width, origin.y, side_h);
    float dr = splitter("##split_right", origin.x + W - layout.right_width, origin.y, side_h);
    ImGui::SetCursorScreenPos(cursor);
    // Dragging the right splitter to the right makes dr positive and so shrinks the right panel.
    // The new widths take effect on the next frame, since this frame's panels are already placed.
    layout.left_width = clamp_panel_width(layout.left_width + dl, layout.right_width, W, ui::pt(kMinPanelWidth));
    layout.right_width = clamp_panel_width(layout.right_width - dr, layout.left_width, W, ui::pt(kMinPanelWidth));
  }
  ImGui::End();

  // Drawn after the panels, so the dialog and the overlay appear above them.
  draw_close_confirm(state, actions);
  draw_drop_hint(layout);
}

}  // namespace app
