// The left panel: the documents list, its buttons and undo.
#include <imgui.h>

#include "app/panels.h"

namespace app {

void draw_documents_panel(const AppState&, ViewState&, Intents&) {}

void draw_password_prompt(const AppState&, Intents&) {}

}  // namespace app
