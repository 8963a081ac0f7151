// Our window as the X server sees it, for the tests that drive the real
// window under a virtual display.
#pragma once

#include "app/theme.h"

// Last: Xlib defines macros (Status, None) that clash with names above.
#include <X11/X.h>
#include <X11/Xlib.h>

namespace app {

// Our top-level window: the child of the root that carries
// _GTK_THEME_VARIANT; waits up to ten seconds for it, 0 when it never comes.
::Window find_window(Display* d);

// The window's pixel as the X server shows it.
Rgba window_pixel(Display* d, ::Window w, int x, int y);

}  // namespace app
