// Native file dialogs: what is asked, and what comes back (as a UiEvent).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace app {

// Who asked, so the answer reaches the right place.
enum class DialogPurpose : uint8_t {
  kAddFiles,        // documents panel "➕ 加入"
  kSaveAs,          // action bar
  kChooseFolder,    // options and settings folders
  kWatchSource,     // settings page, watch folder "來源"
  kWatchOutput,     // settings page, watch folder "輸出"
  kQuickSetFolder,  // quick-save sets window "存到"
  kStampFile,       // options: stamp or signature image
  kLetterheadFile,  // options: letterhead underlay
};

enum class DialogKind : uint8_t { kOpenFiles, kSaveFile, kChooseFolder };

struct DialogFilter {
  std::string name;                     // "支援的檔案"
  std::vector<std::string> extensions;  // without dots; "*" for every file
};

struct DialogRequest {
  DialogPurpose purpose = DialogPurpose::kAddFiles;
  DialogKind kind = DialogKind::kOpenFiles;
  std::string title;
  bool multiple = false;
  std::vector<DialogFilter> filters;
  std::filesystem::path start;  // folder, or the proposed file for a save
};

}  // namespace app
