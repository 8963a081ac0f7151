// The centre while there are documents: page tools, thumbnails, the page.
#include <imgui.h>

#include "app/panels.h"

namespace app {

void draw_page_view(const AppState&, ViewState&, Intents&) {}

}  // namespace app
