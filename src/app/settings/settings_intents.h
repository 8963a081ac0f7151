// What the settings page, the quick-save sets window and the recent outputs
// window ask for. Applied by apply_settings_intent (settings_rules.cpp,
// quick_sets_rules.cpp, recent/recent_rules.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "app/settings/settings_state.h"

namespace app {

struct AppState;
struct Services;
struct DialogResult;

// ---- settings page ----
struct PickTheme {
  uint8_t index = 0;
};
struct SetFileNameRule {
  std::string text;
};
struct SetQuickOpts {
  bool on = false;
};
struct SetQuickShow {
  bool on = false;
};
struct OpenQuickSets {};
struct SetWatchOn {
  bool on = false;
};
struct SetWatchOrient {
  uint8_t orient = 0;
};
struct SetWatchOpts {
  bool on = false;
};
// A keystroke in a watch-folder field: kept as a draft only.
struct TypeWatchFolder {
  WatchField field = WatchField::kSource;
  std::string text;
};
// Editing of a watch-folder field ended (Enter, or the focus left it).
struct CommitWatchFolder {
  WatchField field = WatchField::kSource;
};
struct PickWatchFolder {
  WatchField field = WatchField::kSource;
};
// "↗": the folder in the file manager.
struct ShowFolder {
  std::string path;
};
struct SetContextMenu {
  bool on = false;
};
struct AskOfficeInfo {};

// ---- quick-save sets window ----
struct DeleteQuickSet {
  size_t index = 0;
};
struct SetQuickSetFolder {
  size_t index = 0;
  std::string text;
};
struct PickQuickSetFolder {
  size_t index = 0;
};
struct SetQuickSetRule {
  size_t index = 0;
  std::string text;
};
// "改成目前右邊的輸出選項"
struct CopyPanelOptionsToSet {
  size_t index = 0;
};
struct TypeNewSetName {
  std::string text;
};
struct AddQuickSet {};
// "🔧 更新印表機（需要管理員同意）"
struct UpdateSetPrinters {};

// ---- recent outputs window ----
struct OpenRecentOutput {
  std::filesystem::path path;
};
struct RevealRecentOutput {
  std::filesystem::path path;
};
struct ShareRecentOutput {
  std::filesystem::path path;
};
struct RemoveRecentOutput {
  std::filesystem::path path;
};
struct ClearRecentOutputs {};

using SettingsIntent =
    std::variant<PickTheme, SetFileNameRule, SetQuickOpts, SetQuickShow, OpenQuickSets, SetWatchOn,
                 SetWatchOrient, SetWatchOpts, TypeWatchFolder, CommitWatchFolder, PickWatchFolder,
                 ShowFolder, SetContextMenu, AskOfficeInfo, DeleteQuickSet, SetQuickSetFolder,
                 PickQuickSetFolder, SetQuickSetRule, CopyPanelOptionsToSet, TypeNewSetName,
                 AddQuickSet, UpdateSetPrinters, OpenRecentOutput, RevealRecentOutput,
                 ShareRecentOutput, RemoveRecentOutput, ClearRecentOutputs>;

void apply_settings_intent(AppState& state, Services& services, SettingsIntent& intent);

// The parts, one per window (each file's own cases).
bool apply_settings_page_intent(AppState& state, Services& services, SettingsIntent& intent);
bool apply_quick_sets_intent(AppState& state, Services& services, SettingsIntent& intent);
bool apply_recent_intent(AppState& state, Services& services, SettingsIntent& intent);

// A folder chosen for a watch field or a quick-save set.
void on_settings_folder_chosen(AppState& state, Services& services, const DialogResult& result);

}  // namespace app
