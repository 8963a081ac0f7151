// How often the window draws while nothing but a spinner moves.
//
// A spinner looks alive at about a dozen frames a second. Every frame redraws
// the whole window, and while a job runs that drawing competes with the job
// (qpdf, PDFium) for the same cores, so a spinner asks for no more than that.
// Window thread only.
#pragma once

#include <chrono>

#include "app/app_state.h"

namespace app {

inline constexpr auto kSpinnerFrameInterval = std::chrono::milliseconds(80);

// A spinner is on screen: a job's busy text in the action bar, conversions in
// the documents panel, or the printer card (shown while there are no
// documents) before the printer probe has answered.
bool spinner_shown(const AppState& state);

// After a frame's intents are applied: asks for the spinner's next frame
// kSpinnerFrameInterval from now when one is shown.
void request_spinner_frame(const AppState& state);

}  // namespace app
