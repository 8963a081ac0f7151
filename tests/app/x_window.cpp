/*
 * Finds the app's top-level window by polling the root's children for the _GTK_THEME_VARIANT
 * property, and reads single pixels back from the X server as RGBA.
 */
#include "x_window.h"

#include <unistd.h>

#include <X11/Xutil.h>

#include <cstdint>

namespace app {

::Window find_window(Display* d) {
  Atom prop = XInternAtom(d, "_GTK_THEME_VARIANT", False);
  for (int attempt = 0; attempt < 200; ++attempt) {
    ::Window root_ret, parent, found = 0;
    ::Window* kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n && !found; ++i) {
        int count = 0;
        Atom* props = XListProperties(d, kids[i], &count);
        for (int k = 0; k < count; ++k) found = props[k] == prop ? kids[i] : found;
        if (props) XFree(props);
      }
      if (kids) XFree(kids);
    }
    if (found) return found;
    // 200 tries 50 ms apart give the ten-second wait.
    usleep(50000);
  }
  return 0;
}

Rgba window_pixel(Display* d, ::Window w, int x, int y) {
  XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return Rgba{0, 0, 0, 0};
  unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  // Reads the pixel value as 0xRRGGBB; alpha is always 255, and alpha 0 marks a failed read.
  return Rgba{uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255};
}

}  // namespace app
