#include "app/frame_pace.h"

namespace app {

bool spinner_shown(const AppState& state) {
  if (state.status.busy_text) return true;
  if (state.docs.running_conversions > 0) return true;
  return state.docs.documents.empty() && state.printers.readiness == PrinterReadiness::kUnknown;
}

void request_spinner_frame(const AppState& state) {
  if (spinner_shown(state)) state.repaint.request_after(kSpinnerFrameInterval);
}

}  // namespace app
