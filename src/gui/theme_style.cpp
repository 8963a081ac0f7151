/*
 * Builds a whole ImGui style from a theme row and puts it in place. build_style starts from
 * ImGui's dark or light defaults, sets spacing, rounding and borders, maps the row's colours onto
 * ImGui's colour slots and scales every size last. apply_theme makes the row current, replaces the
 * live style with the built one and then sets the X11 window's theme-variant property so the title
 * bar follows.
 */
#include "gui/theme_style.h"

#include <GLFW/glfw3.h>
#include <X11/X.h>
#include <X11/Xlib.h>
#include <imgui.h>

#include <cstring>

#include "app/theme.h"
#include "gui/colours.h"
#include "gui/x11_native.h"

namespace app {

namespace {

// Returns quietly without a window, or when GLFW has no X display or X window for it, so the title
// bar hint is simply skipped there.
void set_title_bar_variant(GLFWwindow* window, bool dark) {
  if (!window) return;
  Display* display = glfwGetX11Display();
  Window xwin = glfwGetX11Window(window);
  if (!display || !xwin) return;
  Atom prop = XInternAtom(display, "_GTK_THEME_VARIANT", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const char* value = dark ? "dark" : "light";
  // PropModeReplace overwrites any earlier variant, and the length leaves out the terminating NUL,
  // so "dark" goes as 4 eight-bit items; XFlush sends the request at once.
  XChangeProperty(display, xwin, prop, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(value), int(std::strlen(value)));
  XFlush(display);
}

}  // namespace

ImGuiStyle build_style(const ThemeRow& row, float scale) {
  ImGuiStyle s;
  if (row.dark) {
    ImGui::StyleColorsDark(&s);
  } else {
    ImGui::StyleColorsLight(&s);
  }
  // Text sizes live in the fonts; spacing and padding as the window wants
  // them. ImGui has no minimum widget height: padding that makes a framed
  // widget with 14.5-point text 24 high does the same.
  s.ItemSpacing = ImVec2(7, 5);
  s.FramePadding = ImVec2(8, 4.75f);
  s.WindowRounding = 6;
  s.PopupRounding = 6;
  s.FrameRounding = 6;
  s.ChildRounding = 0;
  s.GrabRounding = 6;
  s.TabRounding = 6;
  s.FrameBorderSize = 1;
  s.WindowBorderSize = 1;
  s.PopupBorderSize = 1;

  ImVec4* c = s.Colors;
  c[ImGuiCol_Text] = to_vec4(row.text);
  c[ImGuiCol_WindowBg] = to_vec4(row.window_bg);
  c[ImGuiCol_PopupBg] = to_vec4(row.window_bg);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_Border] = to_vec4(row.outline);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_Button] = to_vec4(row.button_bg);
  c[ImGuiCol_ButtonHovered] = to_vec4(row.button_hover_bg);
  c[ImGuiCol_ButtonActive] = to_vec4(row.selection_bg);
  c[ImGuiCol_FrameBg] = to_vec4(row.field_bg);
  // Hovered and active field backgrounds come from fixed values picked only by row.dark, not from
  // the row.
  c[ImGuiCol_FrameBgHovered] = to_vec4(hex_rgb(row.dark ? 0x464646 : 0xDCDCDC));
  c[ImGuiCol_FrameBgActive] = to_vec4(hex_rgb(row.dark ? 0x373737 : 0xA5A5A5));
  c[ImGuiCol_Header] = to_vec4(row.selection_bg);
  c[ImGuiCol_HeaderHovered] = to_vec4(row.button_hover_bg);
  c[ImGuiCol_HeaderActive] = to_vec4(row.selection_bg);
  c[ImGuiCol_TextSelectedBg] = to_vec4(row.selection_bg);
  c[ImGuiCol_CheckMark] = to_vec4(row.text);
  c[ImGuiCol_SliderGrab] = to_vec4(row.accent);
  c[ImGuiCol_SliderGrabActive] = to_vec4(row.selection_stroke);
  c[ImGuiCol_TitleBg] = to_vec4(row.window_bg);
  c[ImGuiCol_TitleBgActive] = to_vec4(row.window_bg);
  c[ImGuiCol_TitleBgCollapsed] = to_vec4(row.window_bg);
  c[ImGuiCol_ScrollbarBg] = to_vec4(row.field_bg);
  c[ImGuiCol_Separator] = to_vec4(row.outline);
  c[ImGuiCol_SeparatorHovered] = to_vec4(row.accent);
  c[ImGuiCol_SeparatorActive] = to_vec4(row.selection_stroke);
  c[ImGuiCol_ResizeGrip] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_NavHighlight] = to_vec4(row.accent);
  // Runs after every size above so all of them scale; at scale 2, ItemSpacing (7, 5) becomes (14,
  // 10).
  s.ScaleAllSizes(scale);
  return s;
}

void apply_theme(uint8_t index, GLFWwindow* window, float scale) {
  set_current_theme(index);
  const ThemeRow& row = theme_row(index);
  // Assigning the whole struct drops every size and colour the previous theme left behind.
  ImGui::GetStyle() = build_style(row, scale);
  set_title_bar_variant(window, row.dark);
}

}  // namespace app
