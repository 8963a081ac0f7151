// Sections 1 to 4: which pages and how many on a sheet, splitting, file
// size, grayscale. Every change here except the page range sets the flag.
#include <cstdint>
#include <string>

#include <imgui.h>

#include "config/app_config.h"
#include "config/output_options.h"
#include "gui/options/options_sections_draw.h"
#include "gui/widgets.h"

namespace app {

namespace {

bool draw_page_range_row(config::OutputOptions& o) {
  ui::field_label("範圍");
  ui::same_line();
  return ui::text_field("##page_range", o.page_range, {.width = 150, .hint = "全部；例 1,3-5"});
}

// The five choices write 1, 2, 4, 6 or 8 into nup. radio_group is true only on a real change, and
// that result is both ORed into the flag and returned. The flag is only ever ORed, so a change in
// an earlier row stays set.
bool draw_pages_per_sheet_row(bool& flag, uint8_t& nup) {
  ui::field_label("一張放");
  ui::same_line();
  bool changed = ui::radio_group({{"1", 1}, {"2", 2}, {"4", 4}, {"6", 6}, {"8", 8}}, nup);
  ui::same_line();
  ui::field_label("頁");
  flag |= changed;
  return changed;
}

bool draw_orientation_row(bool& flag, uint8_t& orient) {
  // The group makes the label and the three buttons one item, so the hover text below belongs to
  // the whole row rather than only the last button. orient holds 0, 1 or 2.
  ImGui::BeginGroup();
  ui::field_label("方向");
  ui::same_line();
  bool changed = ui::radio_group({{"照原稿", 0}, {"全部直式", 1}, {"全部橫式", 2}}, orient);
  ImGui::EndGroup();
  ui::hover_text("方向不對的頁轉 90 度；存 PDF 和列印到紙都照這個", ui::HoverOn::kEnabledOnly);
  flag |= changed;
  return changed;
}

bool draw_split_mode_row(bool& flag, uint8_t& split, uint32_t& split_n) {
  using config::SplitMode;
  // Both radios and the ranges row bind the same split byte, so choosing any one deselects the
  // other two.
  bool changed = ui::radio("不拆", split, uint8_t(SplitMode::kNone));
  ui::same_line();
  changed |= ui::radio("每", split, uint8_t(SplitMode::kEveryN));
  ui::same_line();
  // The mode is tested after this frame's radio clicks, so choosing the every-N button enables the
  // count at once. The count is kept in 1..9999 and moves one step per four points of drag (speed
  // 0.25).
  changed |= ui::u32_field("##split_n", split_n, 0.25f, 1, 9999,
                           config::split_mode(split) == SplitMode::kEveryN);
  ui::same_line();
  ui::field_label("頁一個檔");
  flag |= changed;
  return changed;
}

bool draw_split_ranges_row(bool& flag, uint8_t& split, std::string& ranges) {
  bool changed = ui::radio("依範圍", split, uint8_t(config::SplitMode::kByRanges));
  ui::same_line();
  // While another mode is chosen, the ranges text is kept but shown disabled, so switching back
  // restores what was typed.
  changed |= ui::text_field("##split_ranges", ranges,
                            {.width = 150,
                             .hint = "例 1-3, 4-10, 11-",
                             .enabled = config::split_mode(split) == config::SplitMode::kByRanges});
  flag |= changed;
  return changed;
}

bool draw_size_choice_row(bool& flag, uint8_t& size) {
  // size holds 0, 1 or 2.
  bool changed = ui::radio_group({{"原畫質", 0}, {"一般", 1}, {"最小", 2}}, size);
  flag |= changed;
  return changed;
}

// Both check boxes are drawn every frame and their results are ORed, so toggling either one sets
// the flag and returns true.
bool draw_gray_row(bool& flag, bool& gray, bool& nobg) {
  bool changed = ui::check("轉成灰階", gray);
  ui::same_line();
  changed |= ui::check("去掉大片底色", nobg);
  ui::hover_text("整頁或大區塊的色塊（深色背景、整片網底）改成白色，印出來省墨",
                 ui::HoverOn::kEnabledOnly);
  flag |= changed;
  return changed;
}

}  // namespace

bool draw_pages_section(config::OutputOptions& o, bool& flag, bool& marks) {
  bool edited = draw_page_range_row(o);  // a job field: never sets the flag
  edited |= draw_pages_per_sheet_row(flag, o.nup);
  edited |= draw_orientation_row(flag, o.orient);
  // The bookmark toggle counts like the rows above. It goes into the flag and into the return
  // value, so the caller hears about an edit from either source.
  bool m = ui::check("多份合併時，用檔名自動建立書籤", marks);
  ui::hover_text("打開 PDF 時左邊會有每份文件的目錄，點了就跳到那份", ui::HoverOn::kEnabledOnly);
  flag |= m;
  return edited || m;
}

// The flag is set inside the two rows; this body only combines their results and adds the note.
bool draw_split_section(bool& flag, uint8_t& split, uint32_t& split_n, std::string& split_ranges) {
  bool edited = draw_split_mode_row(flag, split, split_n);
  edited |= draw_split_ranges_row(flag, split, split_ranges);
  ui::note("儲存時套用；檔名加 _01 或 _第1-3頁");
  return edited;
}

bool draw_size_section(bool& flag, uint8_t& size) {
  bool edited = draw_size_choice_row(flag, size);
  ui::note("一般／最小會壓縮圖片；文字不受影響");
  return edited;
}

bool draw_gray_section(bool& flag, bool& gray, bool& nobg) {
  bool edited = draw_gray_row(flag, gray, nobg);
  ui::note("文字仍可選取；漸層等少數內容會改成灰階圖片");
  return edited;
}

}  // namespace app
