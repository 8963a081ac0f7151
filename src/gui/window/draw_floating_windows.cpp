// The floating windows over the main window, in their fixed order, and the
// drop hint over everything.
#include <imgui.h>

#include <cfloat>
#include <string>
#include <variant>

#include "app/app_core.h"
#include "app/app_state.h"
#include "app/intent.h"
#include "app/theme.h"
#include "app/window/floating_state.h"
#include "app/window/window_intents.h"
#include "gui/colours.h"
#include "gui/fonts.h"
#include "gui/panel_frame.h"
#include "gui/panels.h"
#include "gui/view_state.h"
#include "gui/widgets.h"

namespace app {

void draw_floating_windows(const AppState& state, ViewState&, Intents& intents) {
  // Quick-save sets, recent outputs, send to phone and settings come with
  // their own parts of the window, drawn here in that order.
  draw_quick_sets_window(state, intents);
  draw_recent_window(state, intents);
  draw_phone_share_window(state, intents);
  draw_settings_window(state, intents);
  draw_password_prompt(state, intents);
  draw_close_confirm(state, intents);
}

void draw_close_confirm(const AppState& state, Intents& intents) {
  if (!state.floating.close_confirm_open) return;
  if (begin_floating("確定關閉？", "close_confirm")) {
    ui::label(close_confirm_text(state));
    if (ui::button("回去處理")) intents.add(CloseConfirmBack{});
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(theme().failure));
    if (ui::button("丟掉並關閉")) intents.add(CloseConfirmDiscard{});
    ImGui::PopStyleColor();
  }
  ImGui::End();
}

void draw_drop_hint(const ViewState& view) {
  if (!view.files_dragged_over) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImDrawList* fg = ImGui::GetForegroundDrawList();
  fg->AddRectFilled(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y),
                    IM_COL32(0, 0, 0, 160));
  std::string text = ui_text("放開就加入");
  ImFont* font = Fonts::get().font(FontRole::kHint);
  ImVec2 ts = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, text.c_str());
  fg->AddText(
      font, font->FontSize,
      ImVec2(vp->Pos.x + (vp->Size.x - ts.x) * 0.5f, vp->Pos.y + (vp->Size.y - ts.y) * 0.5f),
      to_u32(theme().selection_stroke), text.c_str());
}

}  // namespace app
