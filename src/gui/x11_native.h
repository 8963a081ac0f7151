// GLFW's X11 native access, declared here because glfw3native.h pulls in the
// Xrandr headers that nothing else needs. Include last: Xlib defines macros
// (Status, None, Bool) that clash with names elsewhere.
#pragma once

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/X.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}
