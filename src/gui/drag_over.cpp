/*
 * Tracks whether files are dragged over the window through XDND messages on its X connection. wait
 * blocks on the connection's socket until data arrives or the timeout ends, then peek runs a
 * predicate over the queued events. That predicate records enter, leave and drop for this window
 * into files_over_ but removes nothing, so GLFW's next poll sees every event.
 */
#include "gui/drag_over.h"

#include <GLFW/glfw3.h>
#include <X11/X.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <cmath>

#include "gui/x11_native.h"

namespace app {

namespace {

struct Atoms {
  Atom enter = 0, leave = 0, drop = 0;
  ::Window window = 0;
  bool* files_over = nullptr;
};

// Runs on each queued event; never takes one (returns False), so GLFW still
// sees every event in its order.
Bool note_drag(Display*, XEvent* ev, XPointer arg) {
  auto* a = reinterpret_cast<Atoms*>(arg);
  if (ev->type != ClientMessage || ev->xclient.window != a->window) return False;
  Atom t = ev->xclient.message_type;
  if (t == a->enter) *a->files_over = true;
  if (t == a->leave || t == a->drop) *a->files_over = false;
  return False;
}

}  // namespace

DragOverWatch::DragOverWatch(GLFWwindow* window) : window_(window) {}

void DragOverWatch::peek() {
  Display* d = glfwGetX11Display();
  if (!d) return;
  Atoms atoms;
  atoms.enter = XInternAtom(d, "XdndEnter", False);
  atoms.leave = XInternAtom(d, "XdndLeave", False);
  atoms.drop = XInternAtom(d, "XdndDrop", False);
  atoms.window = glfwGetX11Window(window_);
  atoms.files_over = &files_over_;
  XEvent unused;
  XCheckIfEvent(d, &unused, note_drag, reinterpret_cast<XPointer>(&atoms));
}

void DragOverWatch::wait(double timeout_s) {
  Display* d = glfwGetX11Display();
  if (!d) {
    glfwWaitEventsTimeout(timeout_s);
    return;
  }
  XFlush(d);
  // Polls only when nothing is queued; ceil turns, say, 0.0004 s into 1 ms rather than 0.
  if (XPending(d) == 0 && timeout_s > 0) {
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, int(std::ceil(timeout_s * 1000.0)));
  }
  peek();
}

}  // namespace app
