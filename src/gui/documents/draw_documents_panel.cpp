// The left panel: the header, one framed row per document, the conversion
// spinner, and the merge and save-all buttons; and the password prompt.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/documents/documents_intents.h"
#include "app/documents/documents_state.h"
#include "app/intent.h"
#include "app/theme.h"
#include "gui/colours.h"
#include "gui/documents/documents_panel.h"
#include "gui/fonts.h"
#include "gui/panel_frame.h"
#include "gui/panels.h"
#include "gui/widgets.h"
#include "util/text_fill.h"

namespace app {

// Keeps R under the list, but never lets it shrink below 60: with 400 available and three
// documents it is 290; with 100 available and two documents, 100 − 110 is negative, so it stays 60
// even if the panel overflows.
float documents_list_height(float available, size_t document_count) {
  float reserve = document_count >= 2 ? 110.0f : 30.0f;
  return std::max(available - reserve, 60.0f);
}

// documents still holds a row whose removal was only queued this frame, so its count would be one
// too high; busy_text being set hides the buttons while a job runs.
bool show_list_buttons(const AppState& s, bool removed_this_frame) {
  return s.docs.documents.size() >= 2 && !s.status.busy_text && !removed_this_frame;
}

namespace {

// What the rows asked for in this frame, carried out after all are drawn.
struct RowClicks {
  // Each holds at most one index per frame: a later row's click overwrites an earlier one's.
  std::optional<uint64_t> select;
  std::optional<MoveDocument> move;
  std::optional<uint64_t> remove;
};

void draw_header(const AppState& s, Intents& intents) {
  const ThemeRow& t = theme();
  ui::label(util::fill("文件（{}）", std::to_string(s.docs.documents.size())), &t.accent,
            FontRole::kStrong);
  ImGui::SameLine();
  if (ui::small_button("➕ 加入")) intents.add(OpenAddDialog{});
  ui::hover_text(kAddHover);
  ImGui::SameLine();
  // The second argument ties the undo button to a non-empty undo stack.
  if (ui::small_button("↩ 復原", !s.docs.undo_stack.empty())) intents.add(UndoDocuments{});
}

// A small button's width for its text.
float small_button_width(const char* text) {
  // Measured on the text as ui_text maps it, so it matches what the button draws, plus frame
  // padding on both sides.
  return ImGui::CalcTextSize(ui_text(text).c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
}

void draw_row(const AppState& s, size_t i, RowClicks& clicks) {
  const ThemeRow& t = theme();
  const DocumentEntry& doc = s.docs.documents[i];
  const bool selected = i == s.docs.selected_entry;
  const float margin = ui::pt(6);
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  ImGui::PushID(int(i));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();

  // The whole frame is one button under the small ones; its height is the
  // content's of the previous frame.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID height_key = ImGui::GetID("##row_height");
  // First-frame height before anything is stored: two framed lines plus both margins, e.g. a 26 px
  // frame with spacing and a 6 px margin give 64.
  const float guess = 2 * ImGui::GetFrameHeightWithSpacing() + 2 * margin;
  // ImGui's InvisibleButton requires a nonzero size, hence at least 1.
  float height = std::max(1.0f, storage->GetFloat(height_key, guess));
  // AllowItemOverlap lets the small buttons drawn over the row take their own clicks.
  if (ImGui::InvisibleButton("##row", ImVec2(width, height), ImGuiButtonFlags_AllowItemOverlap))
    clicks.select = i;
  ImGui::SetItemAllowOverlap();

  // Content on channel 1, the frame behind it on channel 0 once its size is known.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(top.x + margin, top.y + margin));
  ImGui::BeginGroup();
  // The width left for the name once both side margins are taken off.
  const float inner = width - 2 * margin;
  ui::ellipsis_label(doc.output_name, inner, &t.text);
  ui::label(util::fill("{} 頁", std::to_string(doc.pages.size())), &t.weak_text);
  if (doc.exported) {
    ImGui::SameLine();
    ui::label("✔ 已輸出", &t.success);
  }
  // Right to left: ✖, then ▼, then ▲.
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  float right = top.x + width - margin;
  // Moves `right` left by the button's width and places the cursor there on the same line, then
  // leaves a gap: with width 200, margin 6, a 20 px ✖ and gap 8, ✖ starts at top.x + 174 and ▼
  // must end by top.x + 166.
  auto place = [&](const char* text) {
    right -= small_button_width(text);
    ImGui::SameLine();
    ImGui::SetCursorScreenPos(ImVec2(right, ImGui::GetCursorScreenPos().y));
    right -= gap;
  };
  place("✖");
  if (ui::small_button("✖")) clicks.remove = i;
  ui::hover_text(kRemoveHover);
  // ▼ only when a row below exists and ▲ only when one above does, so a MoveDocument target always
  // stays within the list.
  if (i + 1 < s.docs.documents.size()) {
    place("▼");
    if (ui::small_button("▼")) clicks.move = MoveDocument{i, i + 1};
  }
  if (i > 0) {
    place("▲");
    if (ui::small_button("▲")) clicks.move = MoveDocument{i, i - 1};
  }
  ImGui::EndGroup();
  // The group's bottom plus the margin; its height from the top is stored for next frame's button
  // and frame.
  const float bottom = ImGui::GetItemRectMax().y + margin;
  storage->SetFloat(height_key, bottom - top.y);
  const ImVec2 frame_max(top.x + width, bottom);

  dl->ChannelsSetCurrent(0);
  // Drawn on channel 0, so it lies behind the content already on channel 1 once the channels
  // merge.
  dl->AddRectFilled(top, frame_max, to_u32(selected ? t.button_bg : t.window_bg), ui::pt(6));
  dl->AddRect(top, frame_max, to_u32(selected ? t.accent : t.outline), ui::pt(6), 0, 1.0f);
  dl->ChannelsMerge();
  ui::frame_trace().push_back(ui::TraceItem{
      ui::TraceItem::Kind::kButton, "(row) " + doc.output_name, top, frame_max, true, {}});
  // The cursor goes past whichever is lower, the measured content or this frame's button, so rows
  // never overlap when the content grew; the Dummy gives that move an item, which ImGui needs to
  // extend the scroll area.
  ImGui::SetCursorScreenPos(ImVec2(top.x, std::max(bottom, top.y + height)));
  ImGui::Dummy(ImVec2(width, 0));
  ImGui::PopID();
}

}  // namespace

void draw_documents_panel(const AppState& s, ViewState&, Intents& intents) {
  const ThemeRow& t = theme();
  const auto& docs = s.docs.documents;
  // The Dummy's height minus the spacing ImGui adds after it leaves exactly pt(8) above the
  // header.
  ImGui::Dummy(ImVec2(0, ui::pt(8) - ImGui::GetStyle().ItemSpacing.y));
  draw_header(s, intents);
  ImGui::Separator();

  RowClicks clicks;
  // As high as its rows (measured in the last frame), up to the room left;
  // what follows the list stands right under its last row.
  const float max_height = documents_list_height(ImGui::GetContentRegionAvail().y, docs.size());
  ImGuiStorage* store = ImGui::GetStateStorage();
  const ImGuiID rows_height_key = ImGui::GetID("document rows height");
  // Last frame's rows, capped by the room: rows of 180 under a cap of 290 give 180; rows of 500
  // give 290 and the area scrolls; before any height is stored it is the cap.
  const float height = std::min(store->GetFloat(rows_height_key, max_height), max_height);
  // Stays 0 when BeginChild reports the area hidden, and the next frame then opens at 1 px.
  float rows_height = 0;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, to_vec4(t.panel_bg));
  if (ImGui::BeginChild("##document_rows", ImVec2(0, std::max(height, 1.0f)), false)) {
    // With conversions running the spinner below says so instead.
    if (docs.empty() && s.docs.running_conversions == 0) ui::label("還沒有文件", &t.weak_text);
    for (size_t i = 0; i < docs.size(); ++i) draw_row(s, i, clicks);
    // The cursor's local Y after the last row includes the scrolled part, so this is the rows'
    // full height.
    rows_height = ImGui::GetCursorPosY();
  }
  ImGui::EndChild();
  store->SetFloat(rows_height_key, rows_height);
  ImGui::PopStyleColor();

  if (s.docs.running_conversions > 0) {
    ui::spinner(ImGui::GetFontSize(), false);
    ImGui::SameLine();
    ui::label("轉檔中…");
  }

  if (show_list_buttons(s, clicks.remove.has_value())) {
    ImGui::Dummy(ImVec2(0, ui::pt(4)));
    const std::string n = std::to_string(docs.size());
    const ImVec2 size(ImGui::GetContentRegionAvail().x, ui::pt(30));
    if (ui::button(util::fill("🔗 {} 份合併成一份", n), true, size)) intents.add(MergeDocuments{});
    if (ui::button(util::fill("💾 {} 份分別儲存", n), true, size)) intents.add(SaveAllDocuments{});
  }

  // Carried out only after all drawing, so every row was drawn from the same state.
  if (clicks.select) intents.add(SelectDocument{*clicks.select});
  if (clicks.move) intents.add(*clicks.move);
  if (clicks.remove) intents.add(RemoveDocument{*clicks.remove});
}

void draw_password_prompt(const AppState& s, Intents& intents) {
  const auto& prompt = s.floating.password_prompt;
  if (!prompt) return;
  if (begin_floating("這份文件有密碼", "password_prompt")) {
    ui::label(prompt->path.filename().string());
    // The field edits a copy; the change reaches the state only through EditPassword.
    std::string typed = prompt->typed;
    if (ui::password_field("##password", "開啟密碼", typed, ui::pt(260)))
      intents.add(EditPassword{typed});
    // Enabled by the stored password, i.e. last frame's edit.
    if (ui::button("開啟並轉檔", !prompt->typed.empty())) intents.add(SubmitPassword{});
    ImGui::SameLine();
    if (ui::button("略過")) intents.add(SkipPassword{});
    // Overwrites the copy's characters before it is destroyed.
    std::fill(typed.begin(), typed.end(), '\0');
  }
  ImGui::End();
}

}  // namespace app
