// What the settings page and the quick-save sets window ask for: one
// variant each, applied by apply_settings_intent (settings_rules.cpp) and
// apply_quick_sets_intent (quick_sets_rules.cpp), each visiting every case.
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
// The folder dialog's answer for a watch field.
struct WatchFolderChosen {
  WatchField field = WatchField::kSource;
  std::string path;
};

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
// The folder dialog's answer for the set whose "📁" was clicked.
struct QuickSetFolderChosen {
  std::string path;
};

using SettingsIntent =
    std::variant<PickTheme, SetFileNameRule, SetQuickOpts, SetQuickShow, OpenQuickSets, SetWatchOn,
                 SetWatchOrient, SetWatchOpts, TypeWatchFolder, CommitWatchFolder, PickWatchFolder,
                 ShowFolder, SetContextMenu, AskOfficeInfo, WatchFolderChosen>;

using QuickSetsIntent = std::variant<DeleteQuickSet, SetQuickSetFolder, PickQuickSetFolder,
                                     SetQuickSetRule, CopyPanelOptionsToSet, TypeNewSetName,
                                     AddQuickSet, UpdateSetPrinters, QuickSetFolderChosen>;

void apply_settings_intent(AppState& state, Services& services, SettingsIntent& intent);
void apply_quick_sets_intent(AppState& state, Services& services, QuickSetsIntent& intent);

}  // namespace app
