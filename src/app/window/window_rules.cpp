// The floating windows' area: closing them and the close confirmation.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/app_core.h"
#include "app/app_state.h"
#include "app/overloaded.h"
#include "app/services.h"
#include "app/window/floating_state.h"
#include "app/window/phone_share.h"
#include "app/window/session_state.h"
#include "app/window/window_intents.h"

namespace app {

// Every branch changes only the state it is handed; the share intents go through start_phone_share
// and stop_phone_share, which keep the window and its texture in step.
void apply_window_intent(AppState& s, Services& sv, WindowIntent& intent) {
  auto& f = s.floating;
  std::visit(Overloaded{
                 [&](CloseConfirmBack&) { f.close_confirm_open = false; },
                 [&](CloseConfirmDiscard&) {
                   // Both flags are set so the frame both lets the close through and carries it
                   // out without asking again.
                   s.session.close_allowed = true;
                   s.session.close_now = true;
                   // With every document output (a save still running),
                   // the close waits for it as any close does.
                   s.session.discarding = documents_at_risk(s) != 0;
                 },
                 [&](CloseFloating& i) {
                   switch (i.window) {
                     case FloatingWindow::kQuickSets: f.sets_open = false; break;
                     case FloatingWindow::kRecent: f.recent_open = false; break;
                     // The phone window has no open flag of its own: it shows while a share
                     // exists, so closing it means ending the share.
                     case FloatingWindow::kPhoneShare: stop_phone_share(s); break;
                     case FloatingWindow::kSettings:
                       f.settings_open = false;
                       // In screenshot mode the settings window closes without writing config.txt.
                       if (!s.screenshot_mode()) sv.save_config(s.config);
                       break;
                     case FloatingWindow::kPasswordPrompt:
                       if (f.password_prompt) {
                         // The typed password is overwritten with zero bytes before the prompt is
                         // reset, so its text does not linger in the released buffer.
                         std::fill(f.password_prompt->typed.begin(), f.password_prompt->typed.end(),
                                   '\0');
                       }
                       f.password_prompt.reset();
                       break;
                     case FloatingWindow::kCloseConfirm: f.close_confirm_open = false; break;
                   }
                 },
                 [&](SharePaths& i) { start_phone_share(s, sv, std::move(i.paths)); },
                 [&](StopPhoneShare&) { stop_phone_share(s); },
             },
             intent);
}

}  // namespace app
