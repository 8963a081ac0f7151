// What the options panel asks for.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "app/options/option_files.h"
#include "app/options/options_values.h"

namespace app {

struct AppState;
struct Services;
struct DialogResult;

// The panel changed config.options (or another setting) in a way that is
// kept: config.txt is written.
struct SaveSettings {};

// A widget of the panel changed these values; `save`: one of them is a
// setting that is written at once (config.txt, once for the frame).
struct EditOptions {
  OptionsValues values;
  bool save = false;
};

// The file-name field of a document was edited: it counts as not output.
struct SetOutputName {
  uint64_t entry = 0;
  std::string name;
};

// "📁 選擇" of the save folder, and "↗ 開啟".
struct ChooseSaveFolder {};
struct ShowSaveFolder {};

// "📁 選擇" of the stamp or letterhead row.
struct ChooseOptionFile {
  OptionFile which = OptionFile::kStamp;
};

using OptionsIntent = std::variant<SaveSettings, EditOptions, SetOutputName, ChooseSaveFolder,
                                   ShowSaveFolder, ChooseOptionFile>;

void apply_options_intent(AppState& state, Services& services, OptionsIntent& intent);

// The answer of a dialog the options panel opened (save folder, stamp,
// letterhead); false when the purpose is not the panel's.
bool on_options_dialog_result(AppState& state, Services& services, const DialogResult& result);

}  // namespace app
