// The "快存組合" window: one box per quick-save set, the row that adds a
// set, and the offer to bring the printers in line with the sets.
#include <imgui.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/intent.h"
#include "app/settings/quick_set_logic.h"
#include "app/settings/settings_intents.h"
#include "app/theme.h"
#include "config/file_name_rules.h"
#include "config/quick_sets.h"
#include "gui/colours.h"
#include "gui/fonts.h"
#include "gui/panel_frame.h"
#include "gui/panels.h"
#include "gui/widgets.h"

namespace app {

namespace {

// index must lie within s.options.quick_sets. The delete button is disabled while a busy text is
// set.
void draw_quick_set_header(const AppState& s, size_t index, bool installed, Intents& intents) {
  const ThemeRow& t = theme();
  const config::QuickSet& set = s.options.quick_sets[index];
  ui::label(set_printer_name(set), &t.accent, FontRole::kStrong);
  ImGui::SameLine();
  ui::label(installed ? "✔ 已安裝" : "尚未安裝", installed ? &t.success : &t.failure);
  ImGui::SameLine();
  if (ui::small_button("刪除", !s.status.busy_text.has_value())) intents.add(DeleteQuickSet{index});
}

void draw_quick_set_folder_row(const AppState& s, size_t index, Intents& intents) {
  const config::QuickSet& set = s.options.quick_sets[index];
  ImGui::AlignTextToFramePadding();
  ui::label("存到");
  ImGui::SameLine();
  if (ui::small_button("📁")) intents.add(PickQuickSetFolder{index});
  ImGui::SameLine();
  // The folder field takes the rest of the row less 8 points, but never less than 60 points, so a
  // narrow window still leaves a usable field.
  float width = std::max(ui::pt(60), ImGui::GetContentRegionAvail().x - ui::pt(8));
  auto f = ui::text_field("folder", set.folder, width);
  // Edits go out as intents carrying the set's index; the field reads its value from state.
  if (f.edited) intents.add(SetQuickSetFolder{index, f.text});
}

void draw_quick_set_rule_row(const AppState& s, size_t index, Intents& intents) {
  const config::QuickSet& set = s.options.quick_sets[index];
  ImGui::AlignTextToFramePadding();
  ui::label("檔名");
  ImGui::SameLine();
  auto f = ui::text_field("rule", set.rule, ui::pt(160));
  ui::hover_text("可用 {名稱} {日期} {時間} {序號} {電腦} {使用者}", ui::HoverOn::kEnabledOnly);
  if (f.edited) intents.add(SetQuickSetRule{index, f.text});
  ImGui::SameLine();
  // A preview of this set's rule, expanded with a sample document name.
  ui::label("→ " + config::expand_file_name_rule(set.rule, "報價單", false), &theme().weak_text);
}

void draw_quick_set_effects(const AppState& s, size_t index) {
  ui::label("效果");
  ImGui::SameLine();
  ui::wrapped(quick_set_effects(s.options.quick_sets[index].options), theme().weak_text);
}

void draw_quick_set_list(const AppState& s, Intents& intents) {
  const ThemeRow& t = theme();
  const auto& sets = s.options.quick_sets;
  if (sets.empty()) {
    ui::label("還沒有任何快存組合", &t.weak_text);
    return;
  }
  for (size_t i = 0; i < sets.size(); ++i) {
    // Whether the set is installed is worked out in every frame from the printers found.
    bool installed = quick_set_installed(sets[i], s.printers.own_printers);
    // The set's index as ID keeps "box", "box height", "folder" and "rule" separate for each set.
    // Without it, all boxes would share one stored height and one field state.
    ImGui::PushID(int(i));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, to_vec4(t.window_bg));
    ImGui::PushStyleColor(ImGuiCol_Border, to_vec4(t.outline));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, ui::pt(6));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, ui::pt(1));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(ui::pt(8), ui::pt(8)));
    // The box's height follows its content (measured in the previous frame).
    ImGuiStorage* store = ImGui::GetStateStorage();
    ImGuiID key = ImGui::GetID("box height");
    // In the first frame the box is guessed at 150 points; after that it uses the height measured
    // in the previous frame.
    float height = store->GetFloat(key, ui::pt(150));
    // The box has no scrollbar, because its height follows its content. While the guess is too
    // small, the overflow is clipped for that one frame.
    ImGui::BeginChild("box", ImVec2(0, height), true, ImGuiWindowFlags_NoScrollbar);
    draw_quick_set_header(s, i, installed, intents);
    draw_quick_set_folder_row(s, i, intents);
    draw_quick_set_rule_row(s, i, intents);
    draw_quick_set_effects(s, i);
    if (ui::small_button("改成目前右邊的輸出選項")) intents.add(CopyPanelOptionsToSet{i});
    ui::hover_text(
        "浮水印、頁碼、印章、信紙、裁切、一張放幾頁、方向、灰階、頁首頁尾、壓縮（不含密碼與限制）",
        ui::HoverOn::kEnabledOnly);
    // Measured height = the cursor's y after the last item, plus 8 points of bottom padding, minus
    // the item spacing the cursor already stands below the last item. For example, a cursor at 140
    // with spacing 4 gives 144.
    float measured = ImGui::GetCursorPosY() + ui::pt(8) - ImGui::GetStyle().ItemSpacing.y;
    ImGui::EndChild();
    store->SetFloat(key, measured);
    // Three style vars, two colours, then the ID are popped, all pushed before BeginChild so that
    // they also styled the box itself.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0, ui::pt(4)));
  }
}

void draw_new_quick_set_form(const AppState& s, Intents& intents) {
  const auto& sets = s.options.quick_sets;
  const std::string& name = s.options.new_set_name;
  ImGui::AlignTextToFramePadding();
  ui::label("新增");
  ImGui::SameLine();
  auto f = ui::text_field("new_set_name", name, ui::pt(170), "名稱，例 加浮水印");
  if (f.edited) intents.add(TypeNewSetName{f.text});
  // The name is checked against the existing sets in every frame; an empty optional means it is
  // acceptable.
  auto problem = config::check_quick_set_name(name, sets);
  auto port = first_free_set_port(sets);
  ImGui::SameLine();
  // Adding needs a valid name, a free printer port and no busy task. AddQuickSet carries no name,
  // so it takes the name from state.
  bool enabled = !problem && port && !s.status.busy_text;
  if (ui::button("➕ 新增", enabled)) intents.add(AddQuickSet{});
  ui::hover_text("用目前的存檔資料夾、檔名規則與右邊的輸出選項；新增後會跳一次管理員同意",
                 ui::HoverOn::kEnabledOnly);
  // The reason shows only once something has been typed; with an empty name, the button is simply
  // disabled.
  if (problem && !name.empty()) {
    ImGui::SameLine();
    ui::label(*problem, &theme().failure);
  }
}

}  // namespace

void draw_quick_sets_window(const AppState& s, Intents& intents) {
  if (!s.floating.sets_open) return;
  bool open = true;
  if (begin_floating("快存組合", "quick_sets", &open)) {
    const float width = ui::pt(600);
    ImGui::Dummy(ImVec2(width, 0));
    ui::wrapped(
        "每一組會多一台印表機「Quorvel "
        "PDF-名稱」。列印時選它，就用這組的資料夾與效果直接存檔，不跳視窗。",
        theme().weak_text);
    ImGui::Dummy(ImVec2(0, ui::pt(4)));
    ImGuiStorage* store = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID("list height");
    // The list is as tall as last frame's measure, capped at 380 points, with a floor of 20 so the
    // child never gets height 0.
    float height = std::min(store->GetFloat(key, ui::pt(380)), ui::pt(380));
    ImGui::BeginChild("list", ImVec2(width, std::max(height, ui::pt(20))));
    draw_quick_set_list(s, intents);
    float measured = ImGui::GetCursorPosY();
    ImGui::EndChild();
    store->SetFloat(key, measured);
    ImGui::Separator();
    draw_new_quick_set_form(s, intents);
    // The update button appears only while the sets and the installed printers disagree.
    if (set_printers_mismatch(s.options.quick_sets, s.printers.own_printers)) {
      if (ui::button("🔧 更新印表機（需要管理員同意）", !s.status.busy_text))
        intents.add(UpdateSetPrinters{});
    }
  }
  ImGui::End();
  // Closing is asked for as an intent, after End.
  if (!open) intents.add(CloseFloating{FloatingWindow::kQuickSets});
}

}  // namespace app
