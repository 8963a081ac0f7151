// The ImGui side of the colour themes: the style built from a theme row and
// apply_theme, which makes a row current and tells the window manager which
// title bar to draw. Window thread only.
#pragma once

#include <GLFW/glfw3.h>

#include <cstdint>

#include "app/theme.h"

struct ImGuiStyle;
struct GLFWwindow;

namespace app {

// The whole style for a row, from ImGui's dark or light defaults; pure, so
// the result never depends on an earlier call. `scale` multiplies sizes.
ImGuiStyle build_style(const ThemeRow& row, float scale = 1.0f);

// Records the index (unclamped), replaces ImGui's live style and sets the
// window's _GTK_THEME_VARIANT property ("dark"/"light") when a window is
// given. Needs a current ImGui context.
void apply_theme(uint8_t index, GLFWwindow* window, float scale = 1.0f);

}  // namespace app
