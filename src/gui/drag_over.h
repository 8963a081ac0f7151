// Files dragged over the window, for the drop hint.
//
// GLFW 3.3 reports drops only, never a drag entering or leaving. The
// window's X connection carries the XDND messages, so the loop waits on that
// connection itself, notes XdndEnter/XdndLeave/XdndDrop addressed to the
// window without taking them off the queue, and then lets GLFW handle every
// event as usual (the drop itself included). Window thread only.
#pragma once

#include <GLFW/glfw3.h>

struct GLFWwindow;

namespace app {

class DragOverWatch {
 public:
  explicit DragOverWatch(GLFWwindow* window);

  // Waits until the X connection has an event or timeout_s has passed (a
  // glfwPostEmptyEvent from another thread arrives as an event too), notes
  // the drag messages, and returns; the caller then calls glfwPollEvents.
  // Without an X connection it falls back to glfwWaitEventsTimeout.
  void wait(double timeout_s);

  // Notes the drag messages already queued, without waiting.
  void peek();

  bool files_over() const { return files_over_; }

 private:
  GLFWwindow* window_;
  bool files_over_ = false;
};

}  // namespace app
