// The centre while there are no documents: the virtual printer's state and
// how to get documents in.
#include <imgui.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "app/app_state.h"
#include "app/intent.h"
#include "app/printers/printers_intents.h"
#include "app/printers/printers_state.h"
#include "app/theme.h"
#include "gui/colours.h"
#include "gui/fonts.h"
#include "gui/panels.h"
#include "gui/widgets.h"

namespace app {

// Lays the card out top to bottom in the panel's window: a gap, the large pictograph pair in the
// accent colour, one block chosen by state.printers.readiness, and then the drag-in hint with the
// Office status line. The ViewState argument is not used.
void draw_printer_card(const AppState& state, ViewState&, Intents& intents) {
  const ThemeRow& t = theme();
  ImGui::Dummy(ImVec2(0, ui::pt(50)));
  ui::centred_label("🖨 → 📄", &t.accent, FontRole::kHuge);
  ImGui::Dummy(ImVec2(0, ui::pt(14)));
  switch (state.printers.readiness) {
    // While readiness is still unknown, only a spinner shows, with no text.
    case PrinterReadiness::kUnknown: ui::spinner(ui::pt(30), true); break;
    case PrinterReadiness::kReady:
      // A paused intake replaces the ready message and shows in the failure colour, even though
      // the printer is ready.
      if (state.printers.intake_paused)
        ui::centred_label(kIntakePausedText, &t.failure, FontRole::kHeading);
      else
        ui::centred_label("印表機已就緒", &t.success, FontRole::kHeading);
      ImGui::Dummy(ImVec2(0, ui::pt(8)));
      ui::centred_label("在任何軟體按「列印」，印表機選「Quorvel PDF」");
      ui::centred_label("選「Quorvel PDF-快存」則不跳視窗，直接存到指定資料夾", &t.weak_text);
      break;
    case PrinterReadiness::kMissing: {
      ui::centred_label("還沒安裝虛擬印表機", &t.failure, FontRole::kHeading);
      ImGui::Dummy(ImVec2(0, ui::pt(8)));
      const char* install = "安裝「Quorvel PDF」印表機";
      ImGui::PushFont(Fonts::get().font(FontRole::kLarge));
      // The text is measured with the large font already pushed, and through ui_text, so the width
      // matches the text as drawn. The button is at least 280 by 42 points; otherwise it is the
      // text plus 24 and 12 points of padding.
      ImVec2 ts = ImGui::CalcTextSize(ui_text(install).c_str());
      ImVec2 size(std::max(ui::pt(280), ts.x + ui::pt(24)),
                  std::max(ui::pt(42), ts.y + ui::pt(12)));
      float left = ImGui::GetWindowContentRegionMin().x;
      float width = ImGui::GetWindowContentRegionMax().x - left;
      // Centres the button by hand: the left offset is half the spare width, clamped at 0. For
      // example, a width of 400 and a button of 280 put the cursor at left + 60; a panel narrower
      // than the button starts it at the left edge.
      ImGui::SetCursorPosX(left + std::max(0.0f, (width - size.x) * 0.5f));
      ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(t.accent));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_vec4(t.selection_stroke));
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_vec4(t.selection_bg));
      ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(t.on_accent));
      // Disabled while any task shows a busy text, so no install can be asked for while something
      // runs.
      if (ui::button(install, !state.status.busy_text.has_value(), size))
        intents.add(InstallPrinters{});
      // Pops the four button colours pushed above; the font is popped next, in reverse order of
      // the pushes.
      ImGui::PopStyleColor(4);
      ImGui::PopFont();
      ui::centred_label("會跳出一次管理員同意；不會動到你原本的印表機", &t.weak_text);
      break;
    }
  }
  ImGui::Dummy(ImVec2(0, ui::pt(24)));
  ui::centred_label("也可以直接把 Word、Excel、PowerPoint、PDF 檔（或整個資料夾）拖進來");
  // The Office line shows only when the status is present and not empty.
  if (state.status.office_status && !state.status.office_status->empty()) {
    ui::centred_label(*state.status.office_status, &t.weak_text);
  }
}

}  // namespace app
