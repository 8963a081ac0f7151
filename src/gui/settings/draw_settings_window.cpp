// The "設定" window: one scrolling page with the virtual printers, the
// theme, the file-name rule, the quick-save switches, the watch folder, the
// Office context menu and the credits.
#include <imgui.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/intent.h"
#include "app/settings/printer_rows.h"
#include "app/settings/settings_intents.h"
#include "app/settings/settings_state.h"
#include "app/settings/watch_check.h"
#include "app/theme.h"
#include "config/app_config.h"
#include "config/file_name_rules.h"
#include "gui/colours.h"
#include "gui/fonts.h"
#include "gui/panel_frame.h"
#include "gui/panels.h"
#include "gui/widgets.h"
#include "util/text_fill.h"

namespace app {

namespace {

// How many file kinds the context menu can cover; offering fewer means some kinds are hidden.
constexpr size_t kAllContextMenuKinds = 9;

void draw_printers_header(const AppState& s, Intents& intents) {
  const ThemeRow& t = theme();
  // Every button that starts a printer task is disabled while a busy text is set.
  const bool idle = !s.status.busy_text.has_value();
  InstallStatus status = install_status(s.printers);
  ImGui::AlignTextToFramePadding();
  ui::label(install_status_text(status),
            status == InstallStatus::kInstalled ? &t.success : &t.failure);
  // Whether install-all is offered also depends on the base_off setting.
  if (offers_install_all(s.printers, s.config.base_off)) {
    ImGui::SameLine();
    if (ui::button("全部安裝", idle)) intents.add(InstallAllPrinters{});
    ui::hover_text("基本兩台與所有快存組合都裝上", ui::HoverOn::kEnabledOnly);
  }
  if (offers_remove_all(s.printers)) {
    ImGui::SameLine();
    if (ui::button("全部移除", idle)) intents.add(RemovePrinters{});
    ui::hover_text("移除所有「Quorvel PDF」印表機，其他印表機不受影響", ui::HoverOn::kEnabledOnly);
  }
}

void draw_printer_rows(const AppState& s, Intents& intents) {
  const ThemeRow& t = theme();
  const bool idle = !s.status.busy_text.has_value();
  auto rows = expected_printers(s.options.quick_sets, s.printers.own_printers);
  // When BeginTable returns false, EndTable must not be called, hence the return before the loop.
  if (!ImGui::BeginTable("printers", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit))
    return;
  ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("state", ImGuiTableColumnFlags_WidthFixed);
  ImGui::TableSetupColumn("action", ImGuiTableColumnFlags_WidthFixed);
  for (size_t i = 0; i < rows.size(); ++i) {
    const ExpectedPrinter& row = rows[i];
    // Each row gets its own ID, so the repeated remove and add-back buttons stay apart.
    ImGui::PushID(int(i));
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ui::label(row.name, row.installed ? &t.text : &t.weak_text);
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    if (row.installed) {
      ui::label("✔", &t.success);
    } else {
      ui::label("已移除", &t.weak_text);
    }
    ImGui::TableNextColumn();
    if (row.installed) {
      if (ui::button("移除", idle))
        intents.add(PrinterRowAction{row.port, PrinterRowKind::kRemove});
      ui::hover_text(row.quick_set ? "連同這個快存組合的設定一起刪除" : "只移除這一台",
                     ui::HoverOn::kEnabledOnly);
    } else if (!row.quick_set) {
      if (ui::button("加回", idle))
        intents.add(PrinterRowAction{row.port, PrinterRowKind::kAddBack});
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
}

void draw_theme_swatches(const AppState& s, Intents& intents) {
  const ThemeRow& t = theme();
  const ImVec2 size(ui::pt(92), ui::pt(30));
  ImFont* font = Fonts::get().font(FontRole::kBody);
  // One swatch for each of the four theme rows, indexed as stored in s.config.theme. Each swatch
  // is an invisible button, drawn by hand on the window's draw list.
  for (uint8_t i = 0; i < 4; ++i) {
    const ThemeRow& row = theme_row(i);
    ImGui::PushID(i);
    if (i) ImGui::SameLine();
    // The corner is read before InvisibleButton moves the cursor on.
    ImVec2 p = ImGui::GetCursorScreenPos();
    bool clicked = ImGui::InvisibleButton("swatch", size);
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 end(p.x + size.x, p.y + size.y);
    // The swatch background uses the current theme's button colour; the chip inside shows the
    // candidate theme's panel colour and outline.
    dl->AddRectFilled(p, end, to_u32(t.button_bg), ui::pt(5));
    bool current = i == s.config.theme;
    // The current theme gets a 2-point accent border, the others a 1-point outline.
    dl->AddRect(p, end, to_u32(current ? t.accent : t.outline), ui::pt(5), 0,
                ui::pt(current ? 2 : 1));
    // The chip is centred vertically: an 18-point chip in a 30-point swatch leaves 6 points above.
    // The name starts at 41 points, past the chip's 7 + 26.
    ImVec2 chip(p.x + ui::pt(7), p.y + (size.y - ui::pt(18)) * 0.5f);
    ImVec2 chip_end(chip.x + ui::pt(26), chip.y + ui::pt(18));
    dl->AddRectFilled(chip, chip_end, to_u32(row.panel_bg), ui::pt(3));
    dl->AddRect(chip, chip_end, to_u32(row.outline), ui::pt(3), 0, ui::pt(1));
    std::string name = ui_text(row.name);
    float text_h = font->FontSize;
    dl->AddText(font, font->FontSize, ImVec2(p.x + ui::pt(41), p.y + (size.y - text_h) * 0.5f),
                to_u32(t.text), name.c_str());
    // InvisibleButton records no label, so the swatch is pushed into the UI trace by hand, with
    // its theme name and rectangle, as a button.
    ui::frame_trace().push_back(
        ui::TraceItem{ui::TraceItem::Kind::kButton, std::string(row.name), p, end, true});
    // A click on the theme already in use asks for nothing.
    if (clicked && !current) intents.add(PickTheme{i});
    ImGui::PopID();
  }
}

void draw_folder_picker_row(const AppState& s, const char* label, WatchField field,
                            Intents& intents) {
  // While a draft exists, the field shows the text being typed instead of the saved folder of that
  // field.
  const auto& draft = s.settings.draft(field);
  const std::string& text =
      draft ? *draft : (field == WatchField::kSource ? s.config.watch_in : s.config.watch_out);
  // The field as ID keeps the two rows' small buttons apart.
  ImGui::PushID(int(field));
  ImGui::AlignTextToFramePadding();
  ui::label(label);
  ImGui::SameLine();
  if (ui::small_button("📁")) intents.add(PickWatchFolder{field});
  ImGui::SameLine();
  auto f =
      ui::text_field(field == WatchField::kSource ? "watch_in" : "watch_out", text, ui::pt(330));
  // Each keystroke updates the draft; finishing the edit asks for the draft to be committed.
  if (f.edited) intents.add(TypeWatchFolder{field, f.text});
  if (f.finished) intents.add(CommitWatchFolder{field});
  // The open-folder button shows only when the field has text, draft or saved.
  if (!text.empty()) {
    ImGui::SameLine();
    if (ui::small_button("↗")) intents.add(ShowFolder{text});
    ui::hover_text("開啟這個資料夾", ui::HoverOn::kEnabledOnly);
  }
  ImGui::PopID();
}

void draw_watch_section(const AppState& s, Intents& intents) {
  const ThemeRow& t = theme();
  const auto& c = s.config;
  if (auto v =
          ui::checkbox("丟進「來源」資料夾的檔，自動轉成 PDF 存到「輸出」資料夾", c.watch_on)) {
    intents.add(SetWatchOn{*v});
  }
  draw_folder_picker_row(s, "來源", WatchField::kSource, intents);
  draw_folder_picker_row(s, "輸出", WatchField::kOutput, intents);
  ImGui::AlignTextToFramePadding();
  ui::label("方向");
  const char* orients[] = {"照原稿", "全部直式", "全部橫式"};
  for (uint8_t i = 0; i < 3; ++i) {
    ImGui::SameLine();
    // The radio index 0..2 is what is stored in watch_orient, in the order of the labels.
    if (ui::radio(orients[i], c.watch_orient == i)) intents.add(SetWatchOrient{i});
  }
  if (auto v = ui::checkbox("套用右邊的輸出選項（浮水印、頁碼、灰階等；方向以上面為準）",
                            c.watch_opts)) {
    intents.add(SetWatchOpts{*v});
  }
  if (c.watch_on) {
    // The folders are checked with the drafts in place, so the warning follows the typing before
    // anything is committed.
    const auto& in = s.settings.watch_in_draft ? *s.settings.watch_in_draft : c.watch_in;
    const auto& out = s.settings.watch_out_draft ? *s.settings.watch_out_draft : c.watch_out;
    WatchCheck check = check_watch_folders(in, out);
    ui::wrapped(watch_check_text(check), check == WatchCheck::kOk ? t.weak_text : t.failure);
  }
}

void draw_office_section(const AppState& s, Intents& intents) {
  const ThemeRow& t = theme();
  // Until the Office information arrives, an AskOfficeInfo intent is added in every frame this
  // section draws.
  if (!s.settings.office) {
    intents.add(AskOfficeInfo{});
  } else if (!s.settings.office->status.empty()) {
    ui::wrapped(s.settings.office->status, t.weak_text);
  }
  bool on = s.printers.context_menu_on;
  if (auto v = ui::checkbox("在 Word／Excel／PPT 檔按右鍵加上「用Quorvel轉成 PDF」", on)) {
    intents.add(SetContextMenu{*v});
  }
  // The notes below appear only when the menu is on and the Office information is known. No
  // offered kinds gives a warning; fewer than all kinds gives a note about partial coverage.
  if (on && s.settings.office) {
    size_t kinds = s.settings.office->offered.size();
    if (kinds == 0) {
      ui::wrapped("這台沒有 Office 也沒有 LibreOffice，右鍵選單先隱藏；裝好後重開本程式就會出現",
                  t.failure);
    } else if (kinds < kAllContextMenuKinds) {
      ui::label("只在有程式能轉的檔案類型顯示", &t.weak_text);
    }
  }
  ui::label("在檔案管理員按右鍵，要從「用其他應用程式開啟」裡找", &t.weak_text);
}

void draw_settings_page(const AppState& s, Intents& intents) {
  const ThemeRow& t = theme();
  const auto& c = s.config;

  ui::section_title("虛擬印表機");
  draw_printers_header(s, intents);
  // The per-printer table shows under the same condition as the remove-all button.
  if (offers_remove_all(s.printers)) draw_printer_rows(s, intents);
  ImGui::Separator();

  ui::section_title("版面顏色");
  draw_theme_swatches(s, intents);
  ImGui::Separator();

  ui::section_title("檔名規則");
  auto rule = ui::text_field("rule", c.rule, ui::pt(400));
  if (rule.edited) intents.add(SetFileNameRule{rule.text});
  // A preview of the global rule, expanded with a sample document name.
  std::string preview = config::expand_file_name_rule(c.rule, "報價單", false);
  ui::label(util::fill("可用 {名稱} {日期} {時間} {序號} {電腦} {使用者}　→　{}", preview),
            &t.weak_text, FontRole::kSmall);
  ui::label("{序號}＝當天第幾份（001 起，每天重算）", &t.weak_text, FontRole::kSmall);
  ImGui::Separator();

  ui::section_title("快存印表機");
  if (auto v = ui::checkbox("快存也套用右邊的輸出選項（浮水印、頁碼、壓縮等，不含密碼）",
                            c.quick_opts)) {
    intents.add(SetQuickOpts{*v});
  }
  if (auto v =
          ui::checkbox("快存完成時，自動跳到檔案位置（關掉後仍可點通知跳過去）", c.quick_show)) {
    intents.add(SetQuickShow{*v});
  }
  // The button's label carries the current number of quick sets.
  if (ui::button(util::fill("🗂 快存組合…（目前 {} 組）",
                            std::to_string(s.options.quick_sets.size())))) {
    intents.add(OpenQuickSets{});
  }
  ui::hover_text("多加幾台快存印表機，各自記住存到哪、加什麼效果", ui::HoverOn::kEnabledOnly);
  ImGui::Separator();

  ui::section_title("監看資料夾");
  draw_watch_section(s, intents);
  ImGui::Separator();

  ui::section_title("Office");
  draw_office_section(s, intents);
  ImGui::Separator();

  ui::label("使用 PDFium（BSD）、qpdf（Apache 2.0）", &t.weak_text);
}

}  // namespace

void draw_settings_window(const AppState& s, Intents& intents) {
  if (!s.floating.settings_open) return;
  bool open = true;
  if (begin_floating("設定", "settings", &open)) {
    const float width = ui::pt(540);
    // Sets the window's width to the page width, with a minimum of 460 points.
    ImGui::Dummy(ImVec2(std::max(ui::pt(460), width), 0));
    // The page scrolls when taller than the window leaves room for; its
    // height is measured in the previous frame.
    const float room = std::max(ImGui::GetMainViewport()->WorkSize.y - ui::pt(90), ui::pt(200));
    ImGuiStorage* store = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID("page height");
    // The first frame assumes the full room; later frames use last frame's page height, capped at
    // the room.
    float height = std::min(store->GetFloat(key, room), room);
    ImGui::BeginChild("page", ImVec2(width, height));
    draw_settings_page(s, intents);
    // The bottom window padding is counted in, so the last row does not sit against the child's
    // edge once the page fits.
    float measured = ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y;
    ImGui::EndChild();
    store->SetFloat(key, measured);
  }
  ImGui::End();
  if (!open) {
    // Closing ends any edit of a watch folder: it is kept, not dropped.
    if (s.settings.watch_in_draft) intents.add(CommitWatchFolder{WatchField::kSource});
    if (s.settings.watch_out_draft) intents.add(CommitWatchFolder{WatchField::kOutput});
    // The commit intents are added before the close intent.
    intents.add(CloseFloating{FloatingWindow::kSettings});
  }
}

}  // namespace app
