// The output preview trigger, run once per frame after the intents: decides
// whether the selected document needs a preview, notices when what it would
// be built from changes, and starts a build once that has been still for
// 350 ms, so typing in an option field does not start a build per keystroke.
#pragma once

#include <chrono>
#include <string>

#include "config/output_options.h"

namespace app {

struct AppState;
struct Services;

inline constexpr auto kPreviewSettleTime = std::chrono::milliseconds(350);
inline constexpr auto kPreviewRecheck = std::chrono::milliseconds(100);

// The settings' options as the preview uses them: {名稱} from the
// document's output name; no password, restrictions or size reduction.
config::OutputOptions preview_options(const config::OutputOptions& settings,
                                      const std::string& output_name);

// Whether these options change the pages at all.
bool preview_needed(const config::OutputOptions& options);

// Field by field; floats compared bit for bit, so a value that is not a
// number still equals itself and cannot restart the wait every frame.
bool same_output_options(const config::OutputOptions& a, const config::OutputOptions& b);

void update_preview(AppState& state, Services& services, std::chrono::steady_clock::time_point now);

}  // namespace app
