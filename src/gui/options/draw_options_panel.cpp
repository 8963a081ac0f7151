// The right panel: the output name of the selected document, the save
// folder, the action after a save, and the fourteen option sections. The
// drawing edits a copy of the values (OptionsValues) and hands it back as
// one EditOptions intent when a widget changed it; the change flag of
// sections 1 to 4 makes that intent write config.txt once for the frame.
#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "app/app_state.h"
#include "app/intent.h"
#include "app/options/options_intents.h"
#include "app/options/options_sections.h"
#include "app/options/options_values.h"
#include "config/output_options.h"
#include "gui/options/options_sections_draw.h"
#include "gui/panels.h"
#include "gui/widgets.h"

namespace app {

namespace {

// What one drawing of the panel saw: anything edited, and whether a kept
// setting of sections 1 to 4 changed (the change flag).
struct PanelEdits {
  bool edited = false;
  bool flag = false;
};

void draw_output_name(const AppState& state, Intents& intents) {
  const DocumentEntry* doc = state.docs.selected_document();
  if (!doc) return;
  ui::accent_label("檔名");
  std::string name = doc->output_name;
  if (ui::text_field("##output_name", name, {.width = -8})) {
    intents.add(SetOutputName{state.docs.selected_entry, std::move(name)});
  }
}

bool draw_save_folder_row(std::string& dir, Intents& intents) {
  ui::accent_label("存到");
  ui::same_line();
  if (ui::button("📁 選擇")) intents.add(ChooseSaveFolder{});
  ui::same_line();
  if (ui::button("↗ 開啟")) intents.add(ShowSaveFolder{});
  return ui::text_field("##dir", dir, {.width = -8});
}

bool draw_after_save_row(uint8_t& after) {
  ui::accent_label("存完");
  ui::same_line();
  return ui::radio_group({{"開檔", 1}, {"開資料夾", 2}, {"不動作", 0}}, after);
}

bool draw_section_body(size_t index, OptionsValues& v, const AppState& state, bool& flag,
                       Intents& intents) {
  config::OutputOptions& o = v.options;
  switch (index) {
    case 0: return draw_pages_section(o, flag, v.marks);
    case 1: return draw_split_section(flag, v.split, v.split_n, v.split_ranges);
    case 2: return draw_size_section(flag, o.size);
    case 3: return draw_gray_section(flag, o.gray, o.nobg);
    case 4: return draw_watermark_section(o);
    case 5: return draw_page_number_section(o);
    case 6: return draw_header_footer_section(o);
    case 7: return draw_stamp_section(o, intents);
    case 8: return draw_letterhead_section(o, intents);
    case 9: return draw_crop_section(o);
    case 10: return draw_password_section(o.pw_on, o.open_pw, o.no_print, o.no_copy);
    case 11:
      return draw_print_section(v.print_printer, v.print_copies, v.print_duplex, v.print_monochrome,
                                state.printers.printer_names, intents);
    case 12: return draw_image_export_section(v.image_dpi);
    case 13: return draw_excel_section(v.sheets, v.fit_wide, v.excel_sheets_text);
    default: return false;
  }
}

void draw_output_options_panel(const AppState& state, OptionsValues& v, Intents& intents) {
  PanelEdits edits;
  draw_output_name(state, intents);
  edits.edited |= draw_save_folder_row(v.dir, intents);
  edits.edited |= draw_after_save_row(v.after);
  ImGui::Separator();
  for (size_t i = 0; i < kSections.size(); ++i) {
    // The marker reads the values as they are now: an edit below shows in
    // the header from the next frame.
    bool marked = section_marked(i, state.config);
    std::string shown = section_header_text(kSections[i].title, marked);
    if (!ui::section_header(shown, section_open_at_first(i, marked))) continue;
    ImGui::PushID(int(i));
    edits.edited |= draw_section_body(i, v, state, edits.flag, intents);
    ImGui::PopID();
  }
  if (!edits.edited && !edits.flag) return;
  EditOptions edit;
  edit.values = std::move(v);
  edit.save = edits.flag;
  intents.add(std::move(edit));
}

}  // namespace

void draw_options_panel(const AppState& state, ViewState&, Intents& intents) {
  ImGui::Dummy(ImVec2(0, ui::pt(8)));
  if (ImGui::BeginChild("##options_scroll", ImVec2(0, 0), false)) {
    OptionsValues values = options_values(state);
    draw_output_options_panel(state, values, intents);
  }
  ImGui::EndChild();
}

}  // namespace app
