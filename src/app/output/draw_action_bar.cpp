// The bottom bar: status line, save, print and share buttons.
#include <imgui.h>

#include "app/panels.h"

namespace app {

void draw_action_bar(const AppState&, ViewState&, Intents&) {}

}  // namespace app
