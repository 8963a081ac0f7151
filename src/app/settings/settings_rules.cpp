// The settings page's rules: theme, file-name rule, quick-save switches,
// watch folder, context menu. Each change writes config.txt where the page
// promises it; the rest reaches config.txt with the next write.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/dialog_request.h"
#include "app/dialog_service.h"
#include "app/overloaded.h"
#include "app/services.h"
#include "app/settings/settings_intents.h"
#include "app/settings/settings_state.h"
#include "app/settings/watch_check.h"
#include "config/app_config.h"

namespace app {

namespace {

std::string& watch_text(config::AppConfig& c, WatchField f) {
  return f == WatchField::kSource ? c.watch_in : c.watch_out;
}

// Any watch-folder control changed: config.txt now; the agent only when
// watching is on and both folders are good (a half-typed "/" must never
// become the watched folder), and never in screenshot mode.
void on_watch_changed(AppState& s, Services& sv) {
  sv.save_config(s.config);
  if (!s.config.watch_on || s.screenshot_mode()) return;
  if (check_watch_folders(s.config.watch_in, s.config.watch_out) != WatchCheck::kOk) return;
  sv.set_autostart(true);
  if (!sv.agent_running()) sv.start_agent_process();
}

void commit_watch_folder(AppState& s, Services& sv, WatchField f) {
  auto& draft = s.settings.draft(f);
  if (!draft) return;
  std::string text = std::move(*draft);
  draft.reset();
  std::string& value = watch_text(s.config, f);
  if (value == text) return;
  value = std::move(text);
  on_watch_changed(s, sv);
}

}  // namespace

// Every case is listed: a new intent without its case does not compile.
void apply_settings_intent(AppState& s, Services& sv, SettingsIntent& intent) {
  std::visit(Overloaded{
                 [&](PickTheme& i) {
                   if (i.index == s.config.theme) return;
                   s.config.theme = i.index;
                   if (sv.apply_theme) sv.apply_theme(i.index);
                   sv.save_config(s.config);
                 },
                 [&](SetFileNameRule& i) { s.config.rule = std::move(i.text); },
                 [&](SetQuickOpts& i) { s.config.quick_opts = i.on; },
                 [&](SetQuickShow& i) { s.config.quick_show = i.on; },
                 [&](OpenQuickSets&) { s.floating.sets_open = true; },
                 [&](SetWatchOn& i) {
                   s.config.watch_on = i.on;
                   on_watch_changed(s, sv);
                 },
                 [&](SetWatchOrient& i) {
                   s.config.watch_orient = std::min<uint8_t>(i.orient, 2);
                   on_watch_changed(s, sv);
                 },
                 [&](SetWatchOpts& i) {
                   s.config.watch_opts = i.on;
                   on_watch_changed(s, sv);
                 },
                 [&](TypeWatchFolder& i) { s.settings.draft(i.field) = std::move(i.text); },
                 [&](CommitWatchFolder& i) { commit_watch_folder(s, sv, i.field); },
                 [&](PickWatchFolder& i) {
                   DialogRequest r;
                   r.purpose = i.field == WatchField::kSource ? DialogPurpose::kWatchSource
                                                              : DialogPurpose::kWatchOutput;
                   r.kind = DialogKind::kChooseFolder;
                   r.title = i.field == WatchField::kSource ? "選擇來源資料夾" : "選擇輸出資料夾";
                   request_dialog(s, sv, std::move(r));
                 },
                 [&](ShowFolder& i) {
                   if (!i.path.empty()) sv.show_in_file_manager(fs::path(i.path));
                 },
                 [&](SetContextMenu& i) {
                   s.printers.context_menu_on = i.on;
                   s.config.menu = i.on;
                   sv.save_config(s.config);
                   if (!s.screenshot_mode()) sv.start_context_menu_sync(i.on);
                 },
                 [&](AskOfficeInfo&) {
                   OfficeMenuInfo info;
                   if (sv.office_status_text) info.status = sv.office_status_text();
                   if (sv.context_menu_kinds) info.offered = sv.context_menu_kinds();
                   s.settings.office = std::move(info);
                 },
                 [&](WatchFolderChosen& i) {
                   // A pick is a finished edit: it replaces whatever was being typed.
                   s.settings.draft(i.field) = std::move(i.path);
                   commit_watch_folder(s, sv, i.field);
                 },
             },
             intent);
}

}  // namespace app
