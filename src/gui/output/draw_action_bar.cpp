// The bottom bar: save, save under a name, page images and paper on the
// left, the running job's text, then from the right edge the settings,
// recent and phone buttons and the newest status message between them.
#include <imgui.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "app/intent.h"
#include "app/output/action_bar_model.h"
#include "app/output/output_intents.h"
#include "app/theme.h"
#include "gui/colours.h"
#include "gui/fonts.h"
#include "gui/panels.h"
#include "gui/widgets.h"
#include "util/utf8.h"

namespace app {

namespace {

constexpr float kRowHeight = 36;
constexpr float kMargin = 6;  // above and below the row

void hover_text(const std::string& text, bool when_disabled = false) {
  ui::hover_text(text, when_disabled ? ui::HoverOn::kAlsoDisabled : ui::HoverOn::kEnabledOnly);
}

// The width a plain button needs for its label.
float button_width(const char* label) {
  return ImGui::CalcTextSize(ui_text(label).c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
}

// The text cut at a character boundary, with "…", to fit the width.
std::string fit_text(const std::string& text, float width) {
  if (ImGui::CalcTextSize(ui_text(text).c_str()).x <= width) return text;
  std::string cut = text;
  while (!cut.empty()) {
    size_t end = cut.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0) == 0x80) --end;
    cut.erase(end);
    if (ImGui::CalcTextSize(ui_text(cut + "…").c_str()).x <= width) break;
  }
  return cut + "…";
}

// Vertical offset that centres an item of height h in the row.
float centred_in_row(float row_top, float h) {
  return row_top + std::max(0.0f, (ui::pt(kRowHeight) - h) * 0.5f);
}

void main_button(bool enabled, Intents& intents) {
  const ThemeRow& t = theme();
  const char* label = "💾 儲存 PDF";
  ImGui::PushFont(Fonts::get().font(FontRole::kStrong));
  ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(t.accent));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_vec4(t.selection_stroke));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_vec4(t.selection_bg));
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(t.on_accent));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  float w = std::max(ui::pt(140), button_width(label));
  if (ui::button(label, enabled, ImVec2(w, ui::pt(kRowHeight)))) intents.add(SaveDocuments{false});
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  ImGui::PopFont();
}

// Buttons 2 to 5: fitted to the label, as high as the main button.
bool make_button_text(const char* label, bool enabled) {
  return ui::button(label, enabled, ImVec2(0, ui::pt(kRowHeight)));
}

}  // namespace

void draw_action_bar(const AppState& state, ViewState&, Intents& intents) {
  const ActionBarModel m = action_bar_model(state);
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::Dummy(ImVec2(0, ui::pt(kMargin)));
  const float row_top = ImGui::GetCursorPosY();

  main_button(m.ready, intents);
  ImGui::SameLine();
  if (make_button_text("另存到…", m.ready)) intents.add(SaveAsChosenName{});
  ImGui::SameLine();
  if (make_button_text("🖼 PNG", m.ready)) intents.add(ExportImages{0});
  if (m.ready) hover_text(kImagesHover);
  ImGui::SameLine();
  if (make_button_text("🖼 JPG", m.ready)) intents.add(ExportImages{1});
  if (m.ready) hover_text(kImagesHover);
  ImGui::SameLine();
  if (make_button_text("🖨 列印到紙", m.print_enabled)) intents.add(PrintOnPaper{});
  if (m.print_enabled) hover_text(m.print_hover);
  if (m.busy_text) {
    const float d = ui::pt(20);
    ImGui::SameLine();
    ImGui::SetCursorPosY(centred_in_row(row_top, d));
    ui::spinner(d, false);
    // Placed, not SameLine: on the buttons' line ImGui would lower the text
    // by their frame padding, below the middle of the row.
    ImGui::SetCursorPos(
        ImVec2(ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + style.ItemSpacing.x,
               centred_in_row(row_top, ImGui::GetTextLineHeight())));
    ui::label(*m.busy_text);
  }
  ImGui::SameLine();
  const float left_end = ImGui::GetCursorPosX();

  // From the right edge leftwards: ⚙, 🕘, 📱, then the status message.
  const float gap = style.ItemSpacing.x;
  const float button_h = ImGui::GetFrameHeight();
  float x = ImGui::GetWindowContentRegionMax().x;
  auto place = [&](const char* label) {
    x -= button_width(label);
    ImGui::SetCursorPos(ImVec2(x, centred_in_row(row_top, button_h)));
    x -= gap;
  };
  place("⚙ 設定");
  if (ui::button("⚙ 設定")) intents.add(ToggleSettings{});
  place("🕘 最近");
  if (ui::button("🕘 最近")) intents.add(ToggleRecent{});
  hover_text(kRecentHover);
  place("📱 傳到手機");
  if (ui::button("📱 傳到手機", m.share_enabled)) intents.add(ShareToPhone{});
  hover_text(m.share_hover, !m.share_enabled);
  if (m.status && x - left_end > ui::pt(24)) {
    ImGui::SetCursorPos(ImVec2(left_end, centred_in_row(row_top, ImGui::GetTextLineHeight())));
    const Rgba colour = status_colour(m.status->kind, theme());
    ui::label(fit_text(m.status->text, x - left_end), &colour);
    hover_text(m.status->hover);
  }

  ImGui::SetCursorPosY(row_top + ui::pt(kRowHeight) + style.ItemSpacing.y);
  ImGui::Dummy(ImVec2(0, ui::pt(kMargin)));
}

float action_bar_height() {
  // The top margin, the row and the bottom margin, each followed by the
  // item spacing, as draw_action_bar places them.
  const float gap = ImGui::GetStyle().ItemSpacing.y;
  return ui::pt(kMargin) + gap + ui::pt(kRowHeight) + gap + ui::pt(kMargin) + gap;
}

}  // namespace app
