// The frames panels are drawn in: fixed borderless windows and the splitters
// on their edges; and the floating windows' common frame.
#pragma once

#include <imgui.h>

#include "app/theme.h"

namespace app {

// A fixed, square, outline-free frame with 10 points of margin left and
// right. Always pair with ImGui::End().
bool begin_panel(const char* id, ImVec2 pos, ImVec2 size, Rgba fill);

// A drag handle on a panel edge; returns the horizontal drag of this frame.
float splitter(const char* id, float x, float top, float height);

// A floating window anchored at the centre, fixed, sized to its content;
// with a close button when `open` is given (false after a click on it).
// Always pair with ImGui::End().
bool begin_floating(const char* title, const char* id, bool* open = nullptr);

}  // namespace app
