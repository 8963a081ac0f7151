/*
 * Decides whether a spinner is visible and, if so, schedules the next repaint one spinner interval
 * later.
 */
#include "app/frame_pace.h"

#include "app/app_state.h"
#include "app/documents/documents_state.h"
#include "app/printers/printers_state.h"
#include "app/repaint.h"
#include "app/window/status_state.h"

#include <optional>
#include <vector>

namespace app {

bool spinner_shown(const AppState& state) {
  if (state.status.busy_text) return true;
  if (state.docs.running_conversions > 0) return true;
  // Printer card case: no documents loaded and readiness still unknown.
  return state.docs.documents.empty() && state.printers.readiness == PrinterReadiness::kUnknown;
}

void request_spinner_frame(const AppState& state) {
  if (spinner_shown(state)) state.repaint.request_after(kSpinnerFrameInterval);
}

}  // namespace app
