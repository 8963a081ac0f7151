// What the action bar asks for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <variant>

namespace app {

struct AppState;
struct Services;

// Save the selected document (all = false) or every document.
struct SaveDocuments {
  bool all = false;
};
struct SaveAsChosenName {};  // "另存到…": the save dialog
struct ExportImages {
  uint8_t format = 0;  // 0 PNG, 1 JPG
};
struct PrintOnPaper {};    // "🖨 列印到紙"
struct ToggleSettings {};  // "⚙ 設定"
struct ToggleRecent {};    // "🕘 最近"
struct ShareToPhone {};    // "📱 傳到手機"
// The save dialog's answer for "另存到…".
struct SaveAsTargetChosen {
  std::filesystem::path target;
};

using OutputIntent = std::variant<SaveDocuments, SaveAsChosenName, ExportImages, PrintOnPaper,
                                  ToggleSettings, ToggleRecent, ShareToPhone, SaveAsTargetChosen>;

void apply_output_intent(AppState& state, Services& services, OutputIntent& intent);

struct JobFinished;
void on_job_finished(AppState& state, Services& services, JobFinished& event);
// What a finished job leaves behind, without a word to the user or an
// action after the save: its outputs among the recent ones, its documents
// marked output. All the window's end does for a job that ended meanwhile.
void record_job_outputs(AppState& state, Services& services, const JobFinished& event);

}  // namespace app
