// What the floating windows of the main window ask for.
#pragma once

#include <filesystem>
#include <variant>
#include <vector>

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

// Offer these files to a phone (the action bar, a recent output): starts a
// share in place of any running one.
struct SharePaths {
  std::vector<std::filesystem::path> paths;
};
struct StopPhoneShare {};  // "停止分享"

using WindowIntent =
    std::variant<CloseConfirmBack, CloseConfirmDiscard, CloseFloating, SharePaths, StopPhoneShare>;

void apply_window_intent(AppState& state, Services& services, WindowIntent& intent);

}  // namespace app
