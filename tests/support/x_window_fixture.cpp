/*
 * Drives a real window of the executable on Xvfb for tests. WindowTest creates the display once
 * per suite and spawns the window with a trace file; LiveWindow then talks to it. LiveWindow finds
 * the X window by _NET_WM_PID, waits until the trace's window record matches the X size, and
 * proves the window takes input by moving the pointer. click() then aims at a traced widget,
 * clicks with xdotool and waits for the caller's effect to appear in the trace. Every X query
 * opens a short connection of its own and closes it afterwards.
 */
#include "support/x_window_fixture.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <iostream>

#include "support/commands.h"
#include "support/polling.h"

// Last: Xlib defines macros (Status, None) that clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// An X connection for one look.
class XConnection {
 public:
  // d_ is null when the display cannot be opened, so callers check get().
  explicit XConnection(const std::string& name) : d_(XOpenDisplay(name.c_str())) {}
  ~XConnection() {
    if (d_) XCloseDisplay(d_);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  Display* get() const { return d_; }

 private:
  Display* d_;
};

// The process id a top-level window declares (_NET_WM_PID), or 0.
long window_pid(Display* d, ::Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  // Asks for one 32-bit CARDINAL item; Xlib hands format-32 data back as longs, hence the read
  // through long*.
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                         &type, &format, &items, &after, &data) == Success &&
      data && items == 1 && format == 32)
    pid = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return pid;
}

// The part of the window inside the screen, in window coordinates, and
// whether the window is mapped and shown.
struct Geometry {
  bool viewable = false;
  int width = 0, height = 0;
  int visible_x0 = 0, visible_y0 = 0, visible_x1 = 0, visible_y1 = 0;
};

// Returns all zeros, not viewable, when the connection or any query fails or id is 0. Example: an
// 800x600 window at root position (-100, 50) on a 1280x900 screen gives visible x 100..800 and y
// 0..600, since min(600, 900-50) is 600.
Geometry geometry(const std::string& display, unsigned long id) {
  Geometry g;
  XConnection x(display);
  if (!x.get() || !id) return g;
  XWindowAttributes win{}, root{};
  ::Window child = 0;
  int rx = 0, ry = 0;
  if (!XGetWindowAttributes(x.get(), ::Window(id), &win) ||
      !XGetWindowAttributes(x.get(), DefaultRootWindow(x.get()), &root) ||
      !XTranslateCoordinates(x.get(), ::Window(id), DefaultRootWindow(x.get()), 0, 0, &rx, &ry,
                             &child))
    return g;
  g.viewable = win.map_state == IsViewable;
  g.width = win.width;
  g.height = win.height;
  g.visible_x0 = std::max(0, -rx);
  g.visible_y0 = std::max(0, -ry);
  g.visible_x1 = std::min(win.width, root.width - rx);
  g.visible_y1 = std::min(win.height, root.height - ry);
  return g;
}

std::string trace_text(const UiTrace& t) { return t.json().empty() ? "(no trace)" : t.json(); }

}  // namespace

LiveWindow::LiveWindow(platform::Child child, std::string display, fs::path trace, fs::path log)
    : child_(std::move(child)),
      display_(std::move(display)),
      trace_(std::move(trace)),
      log_(std::move(log)) {}

::testing::AssertionResult LiveWindow::wait_for(const TraceCheck& check, std::string_view what,
                                                std::chrono::seconds limit) const {
  if (wait_for_trace(trace_, check, limit)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the window's trace never showed " << what << " within " << limit.count() << " s:\n"
         << trace_text(trace());
}

// Takes the first top-level child of the root whose declared pid is the child's; once id_ is set
// the loop stops and later calls keep that id.
bool LiveWindow::find_id() {
  XConnection x(display_);
  if (!x.get()) return false;
  ::Window root_ret = 0, parent = 0;
  ::Window* kids = nullptr;
  unsigned n = 0;
  if (XQueryTree(x.get(), DefaultRootWindow(x.get()), &root_ret, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n && !id_; ++i) {
      if (window_pid(x.get(), kids[i]) == pid()) id_ = kids[i];
    }
    if (kids) XFree(kids);
  }
  return id_ != 0;
}

::testing::AssertionResult LiveWindow::ready() {
  // Cached: after one success, later calls skip every check.
  if (ready_) return ::testing::AssertionSuccess();
  // The wait also ends when the process exits; the !id_ test tells that case apart from finding
  // the window.
  if (!wait_until([&] { return find_id() || child_.poll(); }, 60s) || !id_) {
    auto failure = ::testing::AssertionFailure() << "no X window of process " << pid();
    if (auto st = child_.poll())
      return failure << ": it ended (exit code " << st->code << ", signal " << st->signal
                     << "); its log:\n"
                     << read_file(log_);
    return failure << " within 60 s";
  }
  // Laid out for the size the X server gives it, and shown.
  const bool sized = wait_until(
      [&] {
        const Geometry g = geometry(display_, id_);
        const auto frame = trace().window();
        // The window record's x1 and y1 are the size the frame was laid out for, so equality with
        // the X size means a frame was drawn at the server's size.
        return g.viewable && frame && frame->x1 == g.width && frame->y1 == g.height;
      },
      60s);
  if (!sized) {
    const Geometry g = geometry(display_, id_);
    return ::testing::AssertionFailure()
           << "the window is not shown at its real size (" << g.width << "x" << g.height
           << (g.viewable ? ", viewable" : ", not viewable") << ") within 60 s:\n"
           << trace_text(trace());
  }
  // Taking input: the pointer moved into the bar's bottom margin, where no
  // widget is, shows in a frame.
  const Geometry g = geometry(display_, id_);
  // Two pixels above the bottom edge, halfway across.
  auto in = point_at(g.width / 2, g.height - 2);
  if (!in) return in << "\n(the window never saw the pointer: it takes no input)";
  ready_ = true;
  return ::testing::AssertionSuccess();
}

bool LiveWindow::xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  // DISPLAY sends xdotool to this Xvfb; the call succeeds only on exit code 0.
  return run_command(argv, nullptr, {{"DISPLAY", display_}}) == 0;
}

::testing::AssertionResult LiveWindow::point_at(int x, int y) {
  // With --window, x and y are relative to the window and are compared directly with the trace's
  // mouse record.
  if (!xdotool(
          {"mousemove", "--window", std::to_string(id_), std::to_string(x), std::to_string(y)}))
    return ::testing::AssertionFailure() << "xdotool could not move the pointer";
  return wait_for(
      [x, y](const UiTrace& t) {
        const auto m = t.mouse();
        return m && m->enabled && m->x0 == x && m->y0 == y;
      },
      "the pointer at " + std::to_string(x) + "," + std::to_string(y));
}

::testing::AssertionResult LiveWindow::settle(int x, int y) {
  // Ends with the pointer at (x+1, y), and each of the two moves is waited for in the trace.
  auto first = point_at(x, y);
  if (!first) return first;
  return point_at(x + 1, y);
}

// Waits until the widget is enabled and inside the frame's size and the
// window's visible area, then points at its centre until a frame has seen
// the pointer there with the widget still under it.
::testing::AssertionResult LiveWindow::aim(std::string_view label, int nth, int& x, int& y) {
  const std::string what = "「" + std::string(label) + "」 enabled and inside the window";
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    const Geometry g = geometry(display_, id_);
    // Uses geometry taken once per round and also requires the frame's size to match it, so a
    // trace laid out for another size does not count.
    auto placed = [&](const UiTrace& t) {
      const auto item = t.find(label, nth);
      const auto frame = t.window();
      return item && item->enabled && frame && frame->x1 == g.width && frame->y1 == g.height &&
             item->x0 >= std::max(0, g.visible_x0) && item->y0 >= std::max(0, g.visible_y0) &&
             item->x1 <= std::min(frame->x1, g.visible_x1) &&
             item->y1 <= std::min(frame->y1, g.visible_y1);
    };
    auto shown = wait_for(placed, what, 30s);
    if (!shown) return shown;
    const auto item = trace().find(label, nth);
    // The window rewrites the file, so the widget can vanish between the wait and this read; in
    // that case the round starts again.
    if (!item) continue;
    x = item->centre_x();
    y = item->centre_y();
    auto pointed = point_at(x, y);
    if (!pointed) return pointed;
    const UiTrace now = trace();
    const auto under = now.find(label, nth);
    // Checked in the trace after the pointer move, so a widget that moved or was disabled in that
    // frame is aimed at again until the 30 s deadline.
    if (under && under->enabled && under->contains(x, y)) return ::testing::AssertionSuccess();
    // It moved or was disabled meanwhile: aim again.
  }
  return ::testing::AssertionFailure()
         << "「" << label << "」 never held still under the pointer:\n"
         << trace_text(trace());
}

::testing::AssertionResult LiveWindow::click(std::string_view label, const TraceCheck& effect,
                                             int nth) {
  auto r = ready();
  if (!r) return r;
  std::string note;
  // Clicks at most twice. The note about a first click that did nothing is appended to any later
  // failure, and is printed to stderr if the second click works.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int x = 0, y = 0;
    auto aimed = aim(label, nth, x, y);
    if (!aimed) return aimed << note;
    // Presses button 1 wherever aim() left the pointer.
    if (!xdotool({"click", "1"}))
      return ::testing::AssertionFailure() << "xdotool could not click" << note;
    if (wait_for_trace(trace_, effect, 20s)) {
      if (!note.empty()) std::cerr << "note:" << note << "\n";
      return ::testing::AssertionSuccess();
    }
    note += "\n(the click on 「" + std::string(label) + "」 at " + std::to_string(x) + "," +
            std::to_string(y) + " changed nothing within 20 s" +
            (attempt == 0 ? "; clicked again)" : ")");
  }
  return ::testing::AssertionFailure()
         << "the click on 「" << label << "」 never had its effect" << note << "\n"
         << trace_text(trace());
}

std::optional<platform::RgbaImage> LiveWindow::grab() const {
  const Geometry g = geometry(display_, id_);
  XConnection x(display_);
  if (!x.get() || g.width <= 0) return std::nullopt;
  // Reads the whole window in ZPixmap format with all planes, so XGetPixel returns packed pixel
  // values.
  XImage* img = XGetImage(x.get(), ::Window(id_), 0, 0, unsigned(g.width), unsigned(g.height),
                          AllPlanes, ZPixmap);
  if (!img) return std::nullopt;
  platform::RgbaImage pic;
  pic.width = uint32_t(g.width);
  pic.height = uint32_t(g.height);
  pic.pixels.resize(size_t(pic.width) * pic.height * 4);
  for (uint32_t y = 0; y < pic.height; ++y) {
    for (uint32_t xx = 0; xx < pic.width; ++xx) {
      const unsigned long p = XGetPixel(img, int(xx), int(y));
      uint8_t* q = &pic.pixels[(size_t(y) * pic.width + xx) * 4];
      // Splits each pixel as 0xRRGGBB: for example, 0x336699 gives 0x33, 0x66, 0x99, with alpha
      // always 255.
      q[0] = uint8_t(p >> 16);
      q[1] = uint8_t(p >> 8);
      q[2] = uint8_t(p);
      q[3] = 255;
    }
  }
  XDestroyImage(img);
  return pic;
}

// ---- the fixture ----

std::unique_ptr<VirtualDisplay>& WindowTest::display() {
  // Shared by every test in the process: started lazily in SetUp and dropped in TearDownTestSuite,
  // so the next suite starts a fresh server.
  static std::unique_ptr<VirtualDisplay> d;
  return d;
}

void WindowTest::SetUp() {
  std::string missing;
  for (const char* p : needs_) {
    if (!platform::find_program(p)) missing += std::string(" ") + p;
  }
  if (!platform::find_program("Xvfb")) missing += " Xvfb";
  // All missing tools are listed together in one skip message.
  if (!missing.empty()) GTEST_SKIP() << "missing:" << missing;
  if (!display()) display() = VirtualDisplay::start_new();
  if (!display()) GTEST_SKIP() << "Xvfb did not start";
}

void WindowTest::TearDownTestSuite() { display().reset(); }

const std::string& WindowTest::display_name() const { return display()->display(); }

EnvPairs WindowTest::window_env() const { return display()->window_env(env.root()); }

namespace {

// `base` with `extra` laid over it: a name in both takes extra's value.
EnvPairs merged(EnvPairs base, const EnvPairs& extra) {
  // Example: base {A=1, B=2} with extra {A=3} gives {B=2, A=3}; a replaced name moves to the end.
  for (const auto& [name, value] : extra) {
    auto same = [&](const auto& kv) { return kv.first == name; };
    base.erase(std::remove_if(base.begin(), base.end(), same), base.end());
    base.emplace_back(name, value);
  }
  return base;
}

}  // namespace

int WindowTest::run_window(const std::vector<std::string>& args, const EnvPairs& extra_env) {
  // coreutils timeout ends the window after 60 s, so a window that never exits cannot stall the
  // test.
  std::vector<std::string> argv = {"timeout", "60", exe_path().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, nullptr, merged(window_env(), extra_env));
}

std::optional<LiveWindow> WindowTest::start_window(const std::vector<std::string>& args,
                                                   const EnvPairs& extra_env) {
  std::vector<std::string> argv = {exe_path().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return start_window_argv(std::move(argv), extra_env);
}

std::optional<LiveWindow> WindowTest::start_window_argv(std::vector<std::string> argv,
                                                        const EnvPairs& extra_env) {
  // A trace left by an earlier window would pass for this one's.
  std::error_code ec;
  // Removal errors are ignored, so a missing file is fine.
  fs::remove(trace_file(), ec);
  platform::SpawnOptions o;
  o.argv = std::move(argv);
  // extra_env overrides ZEDID_UI_TRACE, and both override window_env, so a test can redirect the
  // trace or DISPLAY.
  o.env_set = merged(window_env(), merged({{"ZEDID_UI_TRACE", trace_file().string()}}, extra_env));
  o.die_with_parent = true;
  auto child = platform::spawn(o);
  if (!child) return std::nullopt;
  // The log is the data folder's log.txt, which ready() prints if the window ends early.
  return LiveWindow(std::move(*child), display_name(), trace_file(), env.data() / "log.txt");
}

}  // namespace testsupport
