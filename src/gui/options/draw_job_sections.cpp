// Sections 11 to 14: encryption of the next output, printing to paper, page
// images and Excel conversion. Only `sheets` and `fit_wide` are settings of
// config.txt; the rest lives for the run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <imgui.h>

#include "app/intent.h"
#include "config/app_config.h"
#include "gui/fonts.h"
#include "gui/options/options_sections_draw.h"
#include "gui/widgets.h"

namespace app {

namespace {

// Returns true if either the switch or the password text changed.
bool draw_password_row(bool& pw_on, std::string& open_pw) {
  bool changed = ui::check("開啟密碼", pw_on);
  ui::same_line();
  // Masked; ImGui also refuses to copy out of a password field.
  changed |=
      ui::text_field("##open_pw", open_pw, {.width = 140, .flags = ImGuiInputTextFlags_Password});
  return changed;
}

bool draw_restrictions_row(bool& no_print, bool& no_copy) {
  bool changed = ui::check("禁止列印", no_print);
  ui::same_line();
  changed |= ui::check("禁止複製文字", no_copy);
  return changed;
}

// Choosing the name that is already selected does not count as a change. PushID(i) keeps two
// entries with the same name from sharing an ID.
bool draw_printer_choice_list(std::string& printer, const std::vector<std::string>& names) {
  bool changed = false;
  for (size_t i = 0; i < names.size(); ++i) {
    ImGui::PushID(int(i));
    std::string shown = ui_text(names[i]);
    bool selected = names[i] == printer;
    if (ImGui::Selectable(shown.c_str(), selected) && !selected) {
      printer = names[i];
      changed = true;
    }
    // Marks the current printer as the default focus, so the open list starts at it.
    if (selected) ImGui::SetItemDefaultFocus();
    // The trace entry records whether this name is the one selected.
    ui::record(ui::TraceItem::Kind::kButton, names[i], selected);
    ImGui::PopID();
  }
  return changed;
}

bool draw_print_options_row(uint16_t& copies, bool& duplex, bool& monochrome) {
  ui::field_label("份數");
  ui::same_line();
  // Copies stay between 1 and 99; at a speed of 0.25 a drag needs about four pixels per copy.
  bool changed = ui::u16_field("##copies", copies, 0.25f, 1, 99);
  ui::same_line();
  changed |= ui::check("雙面", duplex);
  ui::same_line();
  changed |= ui::check("黑白", monochrome);
  return changed;
}

bool draw_image_resolution_row(uint32_t& dpi) {
  ui::field_label("解析度");
  ui::same_line();
  // The stored value is the DPI itself: 100, 200 or 300.
  return ui::radio_group({{"100", 100}, {"200", 200}, {"300", 300}}, dpi);
}

bool draw_excel_sheets_row(uint8_t& sheets) {
  return ui::radio_group({{"目前工作表", 0}, {"全部", 1}, {"指定", 2}}, sheets);
}

}  // namespace

bool draw_password_section(bool& pw_on, std::string& open_pw, bool& no_print, bool& no_copy) {
  bool edited = draw_password_row(pw_on, open_pw);
  edited |= draw_restrictions_row(no_print, no_copy);
  ui::note("AES-256 加密。密碼不會被記住；忘了就打不開");
  return edited;
}

bool draw_print_section(std::string& printer, uint16_t& copies, bool& duplex, bool& monochrome,
                        const std::vector<std::string>& printer_names, Intents& intents) {
  bool edited = false;
  // The combo stretches to 16 points from the panel's right edge.
  ImGui::SetNextItemWidth(-ui::pt(16));
  // The combo's rectangle is worked out before BeginCombo draws it, from the width just set, so
  // the hand-made trace entry covers the combo's face.
  const ImVec2 face_min = ImGui::GetCursorScreenPos();
  const ImVec2 face_max(face_min.x + ImGui::CalcItemWidth(), face_min.y + ImGui::GetFrameHeight());
  ui::frame_trace().push_back(
      ui::TraceItem{ui::TraceItem::Kind::kButton, "##printer", face_min, face_max, true});
  std::string face = ui_text(printer);
  // Kept by ImGui under the combo's ID: whether the list was open last frame.
  bool& was_open = *ImGui::GetStateStorage()->GetBoolRef(ImGui::GetID("##printer_open"));
  const bool open = ImGui::BeginCombo("##printer", face.c_str());
  // The probe is queued only on the frame the list opens, not on every frame it stays open.
  if (open && !was_open) intents.add(ProbePrinters{});
  was_open = open;
  // EndCombo may be called only when BeginCombo returned true.
  if (open) {
    edited |= draw_printer_choice_list(printer, printer_names);
    ImGui::EndCombo();
  }
  // The copies, duplex and monochrome row is drawn whether the list is open or not.
  edited |= draw_print_options_row(copies, duplex, monochrome);
  return edited;
}

bool draw_image_export_section(uint32_t& dpi) { return draw_image_resolution_row(dpi); }

bool draw_excel_section(uint8_t& sheets, bool& fit_wide, std::string& sheet_list) {
  bool edited = draw_excel_sheets_row(sheets);
  // Decided after the radios: choosing "指定" shows the field in the same frame.
  if (config::excel_sheets(sheets) == config::ExcelSheets::kListed) {
    edited |=
        ui::text_field("##sheet_list", sheet_list, {.width = 150, .hint = "第幾張，例 1,3-4"});
  }
  // Drawn whatever the sheet choice is.
  edited |= ui::check("縮成一頁寬（右邊不會被切到下一頁）", fit_wide);
  ui::note("改了之後重新拖檔案進來才會套用");
  return edited;
}

}  // namespace app
