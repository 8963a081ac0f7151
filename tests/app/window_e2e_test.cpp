// The real window under a virtual X server: `quorvel-pdf --shot` per theme,
// a screenshot that cannot be written, and the inbox left alone.
// Each run is bounded by `timeout`; a run takes about a second.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/theme.h"
#include "platform/process.h"
#include "support/test_env.h"

// Last: Xlib defines macros (Status, None) that clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace app {
namespace {

namespace fs = std::filesystem;

// One private X server for the suite, on a display number it picks itself
// (-displayfd), so parallel runs never race for a display.
class VirtualDisplay {
 public:
  bool start() {
    platform::SpawnOptions o;
    o.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp"};
    o.stdout_mode = platform::Stdio::kPipe;
    o.die_with_parent = true;
    auto child = platform::spawn(o);
    if (!child) return false;
    child_ = std::move(*child);
    std::string number;
    pollfd p{child_.stdout_fd(), POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
      char buf[32];
      ssize_t n = read(child_.stdout_fd(), buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, size_t(n));
    }
    if (number.empty() || number.find('\n') == std::string::npos) return false;
    display_ = ":" + number.substr(0, number.find('\n'));
    return true;
  }
  const std::string& display() const { return display_; }

 private:
  platform::Child child_;
  std::string display_;
};

class WindowE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!platform::find_program("Xvfb") || !platform::find_program("timeout")) return;
    display_ = new VirtualDisplay;
    if (!display_->start()) {
      delete display_;
      display_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override {
    if (!display_) GTEST_SKIP() << "no Xvfb";
  }
  // A CUPS server that is not there: the probe answers "no printers" at once.
  std::vector<std::pair<std::string, std::string>> window_env() {
    return {{"DISPLAY", display_->display()},
            {"CUPS_SERVER", (env.root() / "no-cups.sock").string()},
            {"ZEDID_NOUI", "1"}};
  }
  // Runs the window to its end (bounded by `timeout`); its exit code.
  int run_window(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"timeout", "60", testsupport::exe_path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run_command(argv, nullptr, window_env());
  }
  // Starts the window and leaves it running; the caller ends it.
  std::optional<platform::Child> start_window(const std::vector<std::string>& args = {}) {
    platform::SpawnOptions o;
    o.argv = {testsupport::exe_path().string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env_set = window_env();
    o.die_with_parent = true;
    auto child = platform::spawn(o);
    if (!child) return std::nullopt;
    return std::move(*child);
  }
  // SIGTERM, then the exit code (an orderly exit gives 0).
  static int terminate(platform::Child& window) {
    kill(window.pid(), SIGTERM);
    platform::ExitStatus st = window.wait_for(std::chrono::seconds(20));
    return st.exited ? st.code : -1;
  }
  static VirtualDisplay* display_;
  testsupport::IsolatedEnv env;
};

VirtualDisplay* WindowE2E::display_ = nullptr;

struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
  Rgba at(int x, int y) const {
    const unsigned char* p = &px[(size_t(y) * w + x) * 4];
    return Rgba{p[0], p[1], p[2], p[3]};
  }
};

Picture load(const fs::path& p) {
  Picture pic;
  int n = 0;
  unsigned char* data = stbi_load(p.c_str(), &pic.w, &pic.h, &n, 4);
  if (data) {
    pic.px.assign(data, data + size_t(pic.w) * pic.h * 4);
    stbi_image_free(data);
  }
  return pic;
}

bool near(Rgba a, Rgba b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

class ScreenshotPerTheme : public WindowE2E, public ::testing::WithParamInterface<int> {};

TEST_P(ScreenshotPerTheme, BackgroundsAndChineseText) {
  const int t = GetParam();
  const ThemeRow& row = kThemePalette[size_t(t)];
  fs::path out = env.root() / ("theme" + std::to_string(t) + ".png");
  ASSERT_EQ(run_window({"--shot", out.string(), "--set", "theme=" + std::to_string(t)}), 0);
  Picture pic = load(out);
  ASSERT_EQ(pic.w, 1220);
  ASSERT_EQ(pic.h, 820);
  EXPECT_EQ(pic.at(100, 400), row.panel_bg);   // documents panel
  EXPECT_EQ(pic.at(1100, 3), row.panel_bg);    // options panel, above its first row
  EXPECT_EQ(pic.at(555, 650), row.panel_bg);   // centre, below the card
  EXPECT_EQ(pic.at(600, 812), row.window_bg);  // action bar
  // The card's Chinese lines are drawn: many pixels off the background in
  // the text rows, and the headline in the failure colour (no printers).
  int ink = 0;
  bool failure_seen = false, accent_seen = false;
  for (int y = 30; y < 270; ++y) {
    for (int x = 240; x < 880; ++x) {
      Rgba c = pic.at(x, y);
      if (!near(c, row.panel_bg, 8)) ++ink;
      failure_seen = failure_seen || (y > 110 && y < 140 && near(c, row.failure, 12));
      accent_seen = accent_seen || near(c, row.accent, 12);
    }
  }
  EXPECT_GT(ink, 3000);
  EXPECT_TRUE(failure_seen);
  EXPECT_TRUE(accent_seen);
  // Screenshot mode leaves no config.txt behind.
  EXPECT_FALSE(fs::exists(env.data() / "config.txt"));
}

INSTANTIATE_TEST_SUITE_P(Themes, ScreenshotPerTheme, ::testing::Values(0, 1, 2, 3));

TEST_F(WindowE2E, ScreenshotThatCannotBeWrittenFailsTheRun) {
  fs::path txt = env.root() / "out.txt";
  EXPECT_EQ(run_window({"--shot", txt.string()}), 1);
  EXPECT_FALSE(fs::exists(txt));
  EXPECT_EQ(run_window({"--shot", (env.root() / "missing/dir/x.png").string()}), 1);
}

TEST_F(WindowE2E, ScreenshotLeavesTheInboxAlone) {
  testsupport::write_file(env.data() / "inbox" / "job.pdf", "%PDF-1.4\n%%EOF\n");
  fs::path out = env.root() / "x.png";
  EXPECT_EQ(run_window({"--shot", out.string()}), 0);
  EXPECT_TRUE(fs::exists(env.data() / "inbox" / "job.pdf"));
}

// Whether the process holds an flock (the window's single-instance lock).
bool holds_flock(pid_t pid) {
  std::string locks = testsupport::read_file("/proc/locks");
  size_t start = 0;
  while (start < locks.size()) {
    size_t end = locks.find('\n', start);
    if (end == std::string::npos) end = locks.size();
    std::string line = locks.substr(start, end - start);
    if (line.find("FLOCK") != std::string::npos &&
        line.find(" " + std::to_string(pid) + " ") != std::string::npos) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

TEST_F(WindowE2E, SecondInstanceHandsOverToTheRunningWindow) {
  auto first = start_window();
  ASSERT_TRUE(first);
  for (int i = 0; i < 200 && !holds_flock(first->pid()); ++i) usleep(50000);
  ASSERT_TRUE(holds_flock(first->pid()));

  const fs::path a = env.root() / "a.pdf", b = env.root() / "b.pdf";
  EXPECT_EQ(testsupport::run_command({testsupport::exe_path().string(), a.string(), b.string()}), 0);
  std::vector<fs::path> reqs;
  for (const auto& e : fs::directory_iterator(env.data() / "inbox")) reqs.push_back(e.path());
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(testsupport::read_file(reqs[0]), a.string() + "\n" + b.string());

  // SIGTERM is an orderly exit: the settings are written, as on a close.
  EXPECT_EQ(terminate(*first), 0);
  EXPECT_TRUE(fs::exists(env.data() / "config.txt"));
}

// Our top-level window: the child of the root that carries _GTK_THEME_VARIANT.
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
    usleep(50000);
  }
  return 0;
}

// The window's pixel as the X server shows it.
Rgba window_pixel(Display* d, ::Window w, int x, int y) {
  XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return Rgba{0, 0, 0, 0};
  unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return Rgba{uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255};
}

void send_xdnd(Display* d, ::Window to, const char* type, ::Window source) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = to;
  ev.xclient.message_type = XInternAtom(d, type, False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(source);
  if (std::string(type) == "XdndEnter") {
    ev.xclient.data.l[1] = 5L << 24;  // protocol version 5, up to three types inline
    ev.xclient.data.l[2] = long(XInternAtom(d, "text/uri-list", False));
  }
  XSendEvent(d, to, False, NoEventMask, &ev);
  XFlush(d);
}

// The _GTK_THEME_VARIANT of our top-level window, once it is there.
std::optional<std::string> theme_variant(const std::string& display_name) {
  Display* d = XOpenDisplay(display_name.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> out;
  if (::Window w = find_window(d)) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_GTK_THEME_VARIANT", False), 0, 64, False,
                           AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
        data) {
      out = std::string(reinterpret_cast<char*>(data), items);
    }
    if (data) XFree(data);
  }
  XCloseDisplay(d);
  return out;
}

TEST_F(WindowE2E, DarkTitleBarPropertyFollowsTheTheme) {
  for (auto [theme, variant] : {std::pair{"0", "dark"}, std::pair{"1", "light"}}) {
    SCOPED_TRACE(theme);
    auto window = start_window({"--set", std::string("theme=") + theme});
    ASSERT_TRUE(window);
    EXPECT_EQ(theme_variant(display_->display()), variant);
    EXPECT_EQ(terminate(*window), 0);
  }
}

TEST_F(WindowE2E, DropHintWhileFilesAreDraggedOver) {
  auto app_window = start_window();
  ASSERT_TRUE(app_window);
  Display* d = XOpenDisplay(display_->display().c_str());
  ASSERT_TRUE(d);
  ::Window w = find_window(d);
  ASSERT_NE(w, 0u);
  const Rgba panel = kThemePalette[3].panel_bg;
  auto wait_for_pixel = [&](auto pred) {
    for (int i = 0; i < 100; ++i) {
      if (pred(window_pixel(d, w, 100, 400))) return true;
      usleep(50000);
    }
    return false;
  };
  EXPECT_TRUE(wait_for_pixel([&](Rgba c) { return c == panel; }));
  ::Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  send_xdnd(d, w, "XdndEnter", source);
  // Black at alpha 160 over the panel.
  EXPECT_TRUE(wait_for_pixel([&](Rgba c) { return std::abs(c.r - panel.r * 95 / 255) <= 3; }));
  send_xdnd(d, w, "XdndLeave", source);
  EXPECT_TRUE(wait_for_pixel([&](Rgba c) { return c == panel; }));
  XDestroyWindow(d, source);
  XCloseDisplay(d);
  EXPECT_EQ(terminate(*app_window), 0);
}

}  // namespace
}  // namespace app
