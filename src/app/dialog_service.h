// Native file dialogs through zenity, each on a thread of its own so the
// window keeps drawing; the answer comes back as a DialogResult event. One
// dialog at a time: a request while one is open is ignored.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/dialog_request.h"
#include "app/intent.h"
#include "app/ui_event.h"

namespace app {

struct AppState;
struct Services;

inline constexpr const char* kNoDialogProgram = "找不到檔案對話框（請安裝 zenity）";

// "pdf" → "*.[pP][dD][fF]": GTK's patterns match letter case exactly.
std::string case_insensitive_pattern(const std::string& extension);

// zenity's arguments (without the program name); paths come back one a line.
std::vector<std::string> zenity_arguments(const DialogRequest& request);

// Runs zenity and waits for it (call on a thread of its own). Exit 0: the
// chosen paths; exit 1 or a closed dialog: none; no zenity: the error text.
DialogResult run_zenity_dialog(const DialogRequest& request);

// Asks for a dialog unless one is open already.
void request_dialog(AppState& state, Services& services, DialogRequest request);

// The answer as the intent of the area that asked (its purpose names it),
// for apply_event to apply; nothing when cancelled or failed (the failure
// is on the status line).
std::optional<Intent> on_dialog_result(AppState& state, const DialogResult& result);

}  // namespace app
