// What the options panel asks for.
#pragma once

#include <variant>

namespace app {

struct AppState;
struct Services;

// The panel changed config.options (or another setting) in a way that is
// kept: config.txt is written.
struct SaveSettings {};

using OptionsIntent = std::variant<SaveSettings>;

void apply_options_intent(AppState& state, Services& services, OptionsIntent& intent);

}  // namespace app
