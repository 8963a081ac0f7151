// The "最近輸出" window: recent.txt as it is now (read in every frame it
// shows), the newest 20 rows with their actions, and the clearing button.
#include <imgui.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/intent.h"
#include "app/recent/recent_files.h"
#include "app/recent/recent_intents.h"
#include "app/theme.h"
#include "config/recent_outputs.h"
#include "gui/colours.h"
#include "gui/fonts.h"
#include "gui/panel_frame.h"
#include "gui/panels.h"
#include "gui/widgets.h"
#include "util/text_fill.h"

namespace app {

namespace {

// Buttons placed right to left from the row's right end; the first one given
// stands rightmost.
class RightToLeft {
 public:
  // The right edge is the content region's right end, and y is wherever the cursor stands at
  // construction. The object must therefore be made after SameLine, once the row's left-hand items
  // are placed, so the buttons share their row.
  RightToLeft() : right_(ImGui::GetWindowContentRegionMax().x), y_(ImGui::GetCursorPosY()) {}
  bool button(std::string_view text, bool enabled) {
    const ImGuiStyle& style = ImGui::GetStyle();
    float w = ImGui::CalcTextSize(ui_text(text).c_str()).x + style.FramePadding.x * 2;
    // Each button is its text width plus frame padding on both sides. The edge moves left by that
    // width to place the button, then by the item spacing for the next one. For example, with a
    // text 30 wide and padding 4, the button is 38 wide and starts at right − 38; the next button
    // ends at right − 38 − spacing.
    right_ -= w;
    ImGui::SetCursorPos(ImVec2(right_, y_));
    right_ -= style.ItemSpacing.x;
    bool clicked = ui::button(text, enabled);
    // Keeps the cursor on this row for the next button; end_row undoes this.
    ImGui::SameLine();
    return clicked;
  }
  // Goes on below the row. The line break is taken from the row's left end:
  // taken where the last SameLine left the cursor, past the rightmost
  // button, it would widen the self-sizing window a little every frame.
  void end_row() {
    ImGui::SetCursorPosX(ImGui::GetCursorStartPos().x);
    ImGui::NewLine();
  }

 private:
  float right_;
  float y_;
};

// Shows the count of all entries in the file on the left, even though only kRecentShown rows are
// listed, with the clear button pinned to the right.
void draw_clear_recent_button(const std::vector<config::RecentEntry>& list, Intents& intents) {
  ImGui::AlignTextToFramePadding();
  ui::label(util::fill("共 {} 筆（顯示最近 20 筆）", std::to_string(list.size())),
            &theme().weak_text);
  ImGui::SameLine();
  RightToLeft right;
  if (right.button("🧹 清空紀錄", true)) intents.add(ClearRecentOutputs{});
  ui::hover_text("只清掉這份清單，不會刪除檔案", ui::HoverOn::kEnabledOnly);
  right.end_row();
}

void draw_recent_row(const config::RecentEntry& entry, bool exists, Intents& intents) {
  const ThemeRow& t = theme();
  const std::filesystem::path path(entry.path);
  ImGui::AlignTextToFramePadding();
  ui::label(entry.saved_at, &t.weak_text);
  ImGui::SameLine();
  std::string name = recent_file_name(path);
  if (exists) {
    ui::label(name, &t.text);
  } else {
    ImGui::AlignTextToFramePadding();
    ui::label(util::fill("{}（已不在）", name), &t.weak_text);
    // Strikes the missing file's label through the middle of its rectangle, one point thick, in
    // the weak text colour.
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    float y = (a.y + b.y) * 0.5f;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, y), ImVec2(b.x, y), to_u32(t.weak_text),
                                        ui::pt(1));
  }
  ui::hover_text(entry.path, ui::HoverOn::kEnabledOnly);
  ImGui::SameLine();
  RightToLeft right;
  // Buttons are given rightmost first, so the row reads open, reveal, share, remove from left to
  // right. Only remove stays enabled when the file no longer exists.
  if (right.button("✖", true)) intents.add(RemoveRecentOutput{path});
  ui::hover_text("從紀錄移除這一筆（不會刪除檔案）", ui::HoverOn::kEnabledOnly);
  if (right.button("📱", exists)) intents.add(ShareRecentOutput{path});
  ui::hover_text("傳到手機", ui::HoverOn::kEnabledOnly);
  if (right.button("位置", exists)) intents.add(RevealRecentOutput{path});
  if (right.button("開啟", exists)) intents.add(OpenRecentOutput{path});
  right.end_row();
}

void draw_recent_list(const std::vector<config::RecentEntry>& list, Intents& intents) {
  // At most kRecentShown rows, taken from the front of the list in the order it was loaded.
  size_t shown = std::min(list.size(), kRecentShown);
  for (size_t i = 0; i < shown; ++i) {
    // The row index as ID keeps the same button labels on different rows apart.
    ImGui::PushID(int(i));
    // Whether the file exists is checked again for each row in every frame the window draws.
    draw_recent_row(list[i], recent_file_exists(list[i].path), intents);
    ImGui::PopID();
  }
}

}  // namespace

void draw_recent_window(const AppState& s, Intents& intents) {
  if (!s.floating.recent_open) return;
  bool open = true;
  if (begin_floating("最近輸出", "recent", &open)) {
    const float width = ui::pt(600);
    ImGui::Dummy(ImVec2(width, 0));
    const auto list = config::load_recent_outputs();
    // An empty list still opens the child below, which then holds no rows.
    if (!list.empty()) {
      draw_clear_recent_button(list, intents);
      ImGui::Separator();
    } else {
      ui::label("沒有紀錄", &theme().weak_text);
    }
    ImGuiStorage* store = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID("list height");
    // The child is as tall as its rows were in the previous frame, capped at 460 points, and the
    // first frame assumes 460. The floor of 1 keeps the height from being 0, which ImGui takes as
    // "fill the remaining space".
    float height = std::min(store->GetFloat(key, ui::pt(460)), ui::pt(460));
    ImGui::BeginChild("rows", ImVec2(width, std::max(height, 1.0f)));
    draw_recent_list(list, intents);
    // The cursor's y after the last row is the height the rows took, stored for the next frame.
    float measured = ImGui::GetCursorPosY();
    ImGui::EndChild();
    store->SetFloat(key, measured);
  }
  // End is called whether or not begin_floating returned true, as its pairing requires.
  ImGui::End();
  // The close button only clears the local flag; closing itself is asked for as an intent.
  if (!open) intents.add(CloseFloating{FloatingWindow::kRecent});
}

}  // namespace app
