// The fixture of every test that starts the real window under a private X
// server (Xvfb): the display, an isolated data folder, screenshot runs, and
// live windows driven with real X input (xdotool) at the rectangles the
// window's trace reports (support/ui_trace.h).
//
// A live window is used once it is ready: mapped, laid out for its real size
// (the trace's "window" record matches the X window) and taking input (a
// pointer moved into it shows in the trace). A click waits until its widget
// is enabled and inside the window's visible area, points at it until a
// frame has seen the pointer there, presses, and then waits for the effect
// the test names; when nothing changed it clicks once more and says so in
// the failure text. Nothing waits a fixed time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/image_codec.h"
#include "platform/process.h"
#include "support/test_env.h"
#include "support/ui_trace.h"
#include "support/virtual_display.h"

namespace testsupport {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

class LiveWindow {
 public:
  // `log` is the window's log.txt, quoted when it ends before it is ready.
  LiveWindow(platform::Child child, std::string display, std::filesystem::path trace,
             std::filesystem::path log);

  pid_t pid() const { return child_.pid(); }
  platform::Child& child() { return child_; }
  // The X window; 0 until ready() has found it.
  unsigned long id() const { return id_; }
  const std::filesystem::path& trace_file() const { return trace_; }
  UiTrace trace() const { return UiTrace::read(trace_); }
  // Until the trace satisfies `check`; on failure the text names `what` and
  // holds the last trace.
  ::testing::AssertionResult wait_for(const TraceCheck& check, std::string_view what,
                                      std::chrono::seconds limit = std::chrono::seconds(30)) const;

  // Waits until the window is mapped, laid out for its real size and takes
  // input. Once it has succeeded, later calls return at once.
  ::testing::AssertionResult ready();
  // A click on the nth widget with this label, then `effect` in the trace.
  ::testing::AssertionResult click(std::string_view label, const TraceCheck& effect, int nth = 0);
  // The pointer at window point (x, y), seen there by a frame.
  ::testing::AssertionResult point_at(int x, int y);
  // The pointer parked at (x, y) and then one pixel further, each seen by a
  // frame: the picture on screen is then a frame drawn with the pointer
  // there, after everything the trace showed before.
  ::testing::AssertionResult settle(int x, int y);
  // The window's picture as the X server shows it.
  std::optional<platform::RgbaImage> grab() const;
  // SIGTERM (an orderly exit), then the exit code within 20 s; -1 otherwise.
  int terminate() { return terminate_window(child_); }

 private:
  bool find_id();
  ::testing::AssertionResult aim(std::string_view label, int nth, int& x, int& y);
  bool xdotool(const std::vector<std::string>& args) const;

  platform::Child child_;
  std::string display_;
  std::filesystem::path trace_;
  std::filesystem::path log_;
  unsigned long id_ = 0;
  bool ready_ = false;
};

class WindowTest : public ::testing::Test {
 protected:
  // Programs the suite needs besides Xvfb; without one, its tests skip.
  explicit WindowTest(std::initializer_list<const char*> needs = {}) : needs_(needs) {}
  void SetUp() override;
  static void TearDownTestSuite();

  const std::string& display_name() const;
  // The environment of a window on this display (VirtualDisplay::window_env).
  EnvPairs window_env() const;
  // The window run to its end (a `--shot` run), bounded by `timeout`; its
  // exit code.
  int run_window(const std::vector<std::string>& args, const EnvPairs& extra_env = {});
  // The window started and left running with its trace in trace_file();
  // the caller ends it. Not yet ready().
  std::optional<LiveWindow> start_window(const std::vector<std::string>& args = {},
                                         const EnvPairs& extra_env = {});
  // The same for a command line that ends in the window's executable (a
  // wrapper such as `ip netns exec` before it).
  std::optional<LiveWindow> start_window_argv(std::vector<std::string> argv,
                                              const EnvPairs& extra_env = {});
  std::filesystem::path trace_file() const { return env.root() / "trace.json"; }

  IsolatedEnv env;

 private:
  static std::unique_ptr<VirtualDisplay>& display();
  std::vector<const char*> needs_;
};

}  // namespace testsupport
