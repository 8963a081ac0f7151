// Typed and pasted text on its way into ImGui's text fields, and copied
// text on its way out.
//
// Debian's Dear ImGui holds 16-bit characters: its GLFW backend turns a
// typed 😀 into U+FFFD, and its keyboard input drops the private-use
// stand-ins (pictographs.h) that the fields edit such characters as. Typed
// characters above U+FFFF are therefore queued here and inserted at the
// cursor of the active field by input_text; pasted text passes through the
// stand-ins as loaded text does; copied text gets its real characters back.
// So what the user types is what the field's value holds. Main thread.
#pragma once

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <string>

struct GLFWwindow;

namespace app {

// Call after ImGui's GLFW backend has installed its callbacks.
void route_text_input(GLFWwindow* window);

// One typed character, as GLFW reports it.
void add_typed_character(unsigned int cp);

// ImGui's one-line text field over text that holds stand-ins (hint: null for
// none); every text field of the window goes through it. Whether it changed.
bool input_text(const char* label, const char* hint, std::string* text,
                ImGuiInputTextFlags flags = 0);

}  // namespace app
