// Sections 5 to 10: the effects drawn onto or applied to the pages. Each has
// an on switch; its parameters stay as they are while it is off. None of
// them writes config.txt by itself.
#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "app/intent.h"
#include "app/options/option_files.h"
#include "app/options/options_intents.h"
#include "app/theme.h"
#include "config/output_options.h"
#include "gui/fonts.h"
#include "gui/options/options_sections_draw.h"
#include "gui/widgets.h"

namespace app {

namespace {

// Shown both as the hover tip of the header and footer fields and as the small text beside their
// size field.
constexpr const char* kPlaceholderLegend = "{名稱} {日期} {時間} {頁} {總}";
// %g drops trailing zeros, so 10.0 shows as "10 mm".
constexpr const char* kMillimetres = "%g mm";

// A label and its numeric field side by side, then room for the next pair.
bool labelled_float(std::string_view label, const char* id, float& value, float min, float max,
                    const char* format = "%g") {
  // Only the field's change is returned; the label cannot change anything.
  ui::field_label(label);
  ui::same_line();
  return ui::float_field(id, value, min, max, format);
}

// Stores 0 for left, 1 for centre and 2 for right.
bool position_radios(uint8_t& pos) {
  return ui::radio_group({{"左", 0}, {"中", 1}, {"右", 2}}, pos);
}

// Each row's |= draws every widget and reports true if any one changed.
bool draw_watermark_text_row(bool& on, std::string& text) {
  bool changed = ui::check("加上", on);
  ui::same_line();
  changed |= ui::text_field("##wm_text", text, {.width = 170});
  return changed;
}

bool draw_watermark_size_row(float& size, float& angle, float& alpha) {
  // float_field clamps these ranges: size 6 to 300, angle -180 to 180 and strength 1 to 100.
  bool changed = labelled_float("大小", "##wm_size", size, 6, 300);
  ui::same_line();
  changed |= labelled_float("角度", "##wm_angle", angle, -180, 180);
  ui::same_line();
  changed |= labelled_float("濃度%", "##wm_alpha", alpha, 1, 100);
  return changed;
}

bool draw_watermark_style_row(bool& red, bool& tile) {
  bool changed = ui::check("紅色（不勾＝灰色）", red);
  ui::same_line();
  changed |= ui::check("鋪滿整頁", tile);
  return changed;
}

bool draw_page_number_format_row(bool& on, std::string& fmt) {
  bool changed = ui::check("加上", on);
  ui::same_line();
  changed |= ui::text_field("##num_fmt", fmt, {.width = 150});
  // The tip belongs to the format field just drawn.
  ui::hover_text("{頁}＝第幾頁，{總}＝總頁數", ui::HoverOn::kEnabledOnly);
  return changed;
}

bool draw_page_number_position_row(uint8_t& pos, bool& top) {
  bool changed = position_radios(pos);
  ui::same_line();
  changed |= ui::check("放在上方", top);
  return changed;
}

bool draw_header_footer_row(std::string_view label, const char* id, std::string& text,
                            std::string_view legend, uint8_t& pos) {
  // Both rows use the same radio labels, so pushing the row's id keeps the header radios and the
  // footer radios from sharing ImGui IDs.
  ImGui::PushID(id);
  ui::field_label(label);
  ui::same_line();
  // The hint shows only while the text is empty.
  bool changed = ui::text_field(id, text, {.width = 130, .hint = "空白＝不加"});
  ui::hover_text(legend, ui::HoverOn::kEnabledOnly);
  ui::same_line();
  changed |= position_radios(pos);
  ImGui::PopID();
  return changed;
}

bool draw_header_footer_size_row(float& size, std::string_view legend) {
  // Clamped to 5 to 30 and shown with a "pt" suffix.
  bool changed = labelled_float("字級", "##hf_size", size, 5, 30, "%g pt");
  ui::same_line();
  const Rgba weak = theme().weak_text;
  ImGui::AlignTextToFramePadding();
  ui::label(legend, &weak, FontRole::kSmall);
  return changed;
}

bool draw_stamp_size_row(float& width, float& x, float& y) {
  bool changed = labelled_float("寬", "##stamp_mm", width, 1, 300, kMillimetres);
  ui::same_line();
  // Bounds 0 and 0 mean no clamp, so the offsets accept any value, negative ones included.
  changed |= labelled_float("距右", "##stamp_x", x, 0, 0, kMillimetres);
  ui::same_line();
  changed |= labelled_float("距下", "##stamp_y", y, 0, 0, kMillimetres);
  return changed;
}

// The crop values by position: left 0, top 1, width 2, height 3.
bool draw_crop_size_row(float* crop[4]) {
  // Width and height stay between 1 and 2000 mm.
  bool changed = labelled_float("寬", "##crop_w", *crop[2], 1, 2000, kMillimetres);
  ui::same_line();
  changed |= labelled_float("高", "##crop_h", *crop[3], 1, 2000, kMillimetres);
  return changed;
}

bool draw_crop_offset_row(float* crop[4]) {
  // Offsets stay between 0 and 2000 mm.
  bool changed = labelled_float("從左", "##crop_l", *crop[0], 0, 2000, kMillimetres);
  ui::same_line();
  changed |= labelled_float("從上", "##crop_t", *crop[1], 0, 2000, kMillimetres);
  return changed;
}

// "加上", "📁 選擇" (the dialog's answer sets the path and the switch),
// then the chosen file's name. The file is not opened here.
bool draw_image_file_row(bool& on, OptionFile which, const std::string& path, Intents& intents) {
  bool changed = ui::check("加上", on);
  ui::same_line();
  // The button only queues the intent; neither the path nor the switch changes in this frame.
  if (ui::button("📁 選擇")) intents.add(ChooseOptionFile{which});
  ui::same_line();
  // An empty path gives an empty file name, so the placeholder text is shown instead.
  std::string name = std::filesystem::path(path).filename().string();
  ui::weak_label(name.empty() ? std::string("尚未選擇") : name);
  return changed;
}

}  // namespace

// Each section returns true when any of its rows changed something in o.
bool draw_watermark_section(config::OutputOptions& o) {
  bool edited = draw_watermark_text_row(o.wm_on, o.wm_text);
  edited |= draw_watermark_size_row(o.wm_size, o.wm_angle, o.wm_alpha);
  edited |= draw_watermark_style_row(o.wm_red, o.wm_tile);
  return edited;
}

bool draw_page_number_section(config::OutputOptions& o) {
  bool edited = draw_page_number_format_row(o.num_on, o.num_fmt);
  edited |= draw_page_number_position_row(o.num_pos, o.num_top);
  return edited;
}

bool draw_header_footer_section(config::OutputOptions& o) {
  bool edited = ui::check("加上頁首頁尾文字", o.hf_on);
  edited |= draw_header_footer_row("頁首", "##head", o.head, kPlaceholderLegend, o.head_pos);
  edited |= draw_header_footer_row("頁尾", "##foot", o.foot, kPlaceholderLegend, o.foot_pos);
  edited |= draw_header_footer_size_row(o.hf_size, kPlaceholderLegend);
  return edited;
}

bool draw_stamp_section(config::OutputOptions& o, Intents& intents) {
  bool edited = draw_image_file_row(o.stamp_on, OptionFile::kStamp, o.stamp, intents);
  edited |= draw_stamp_size_row(o.stamp_mm, o.stamp_x, o.stamp_y);
  // Combined with the rows above, so a change here alone still marks the section edited.
  edited |= ui::check("只蓋最後一頁", o.stamp_last);
  return edited;
}

bool draw_letterhead_section(config::OutputOptions& o, Intents& intents) {
  bool edited = draw_image_file_row(o.paper_on, OptionFile::kLetterhead, o.paper, intents);
  ui::note("墊在內容下面（公司抬頭、表單底圖）");
  return edited;
}

bool draw_crop_section(config::OutputOptions& o) {
  // The order of the pointers fixes the positions the crop rows read: 0 left, 1 top, 2 width, 3
  // height.
  float* crop[4] = {&o.crop_l, &o.crop_t, &o.crop_w, &o.crop_h};
  // The switch and both rows are drawn every time; the parameters keep their values while cropping
  // is off.
  bool edited = ui::check("裁切（標籤紙等特殊尺寸用）", o.crop_on);
  edited |= draw_crop_size_row(crop);
  edited |= draw_crop_offset_row(crop);
  return edited;
}

}  // namespace app
