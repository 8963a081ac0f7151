// What the options panel asks for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "app/dialog_request.h"
#include "app/options/option_files.h"
#include "app/options/options_values.h"

namespace app {

struct AppState;
struct Services;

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

// The answer of a dialog the panel opened: the save folder (kChooseFolder),
// the stamp or the letterhead file.
struct OptionsPathChosen {
  DialogPurpose purpose = DialogPurpose::kChooseFolder;
  std::filesystem::path path;
};

using OptionsIntent = std::variant<SaveSettings, EditOptions, SetOutputName, ChooseSaveFolder,
                                   ShowSaveFolder, ChooseOptionFile, OptionsPathChosen>;

void apply_options_intent(AppState& state, Services& services, OptionsIntent& intent);

}  // namespace app
