/*
 * Answers whether a floating window is open: plain flags for most, and the presence of their
 * optional state for the phone share and password prompt.
 */
#include "app/window/floating_state.h"

namespace app {

bool FloatingState::is_open(FloatingWindow w) const {
  switch (w) {
    case FloatingWindow::kQuickSets: return sets_open;
    case FloatingWindow::kRecent: return recent_open;
    case FloatingWindow::kPhoneShare: return phone_share.has_value();
    case FloatingWindow::kSettings: return settings_open;
    case FloatingWindow::kPasswordPrompt: return password_prompt.has_value();
    case FloatingWindow::kCloseConfirm: return close_confirm_open;
  }
  // Reached only for a value outside the enumerators.
  return false;
}

}  // namespace app
