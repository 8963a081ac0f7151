// The right panel: output options of the selected document.
#include <imgui.h>

#include "app/panels.h"

namespace app {

void draw_options_panel(const AppState&, ViewState&, Intents&) {}

}  // namespace app
