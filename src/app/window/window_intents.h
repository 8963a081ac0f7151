// What the floating windows of the main window ask for.
#pragma once

#include <variant>

#include "app/window/floating_state.h"

namespace app {

struct AppState;
struct Services;

struct CloseConfirmBack {};     // "回去處理"
struct CloseConfirmDiscard {};  // "丟掉並關閉": the window closes
// The title-bar close button of a floating window.
struct CloseFloating {
  FloatingWindow window;
};

using WindowIntent = std::variant<CloseConfirmBack, CloseConfirmDiscard, CloseFloating>;

void apply_window_intent(AppState& state, Services& services, WindowIntent& intent);

}  // namespace app
