// Sending to a phone with the real window under a virtual X server, read by
// tools no one here wrote: zbarimg decodes the QR code on screen and curl
// downloads the link. The live share runs in a network namespace of its own
// whose only address besides loopback is the test address 10.227.0.1 (on lo),
// so nothing it does can leave the machine; without root or `ip netns` that
// test is skipped.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/theme.h"
#include "gui/screenshot.h"
#include "platform/image_codec.h"
#include "platform/process.h"
#include "support/commands.h"
#include "support/test_env.h"
#include "support/virtual_display.h"
#include "util/result.h"

// Last: Xlib defines macros (Status, None) that clash with names above.
#include <X11/X.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kTestAddress = "10.227.0.1";

// The whole screen as the X server shows it.
platform::RgbaImage grab_screen(const std::string& display_name) {
  platform::RgbaImage pic;
  Display* d = XOpenDisplay(display_name.c_str());
  if (!d) return pic;
  XWindowAttributes attr{};
  ::Window root = DefaultRootWindow(d);
  XGetWindowAttributes(d, root, &attr);
  if (XImage* img = XGetImage(d, root, 0, 0, unsigned(attr.width), unsigned(attr.height), AllPlanes,
                              ZPixmap)) {
    pic.width = uint32_t(attr.width);
    pic.height = uint32_t(attr.height);
    pic.pixels.resize(size_t(pic.width) * pic.height * 4);
    for (uint32_t y = 0; y < pic.height; ++y) {
      for (uint32_t x = 0; x < pic.width; ++x) {
        unsigned long p = XGetPixel(img, int(x), int(y));
        uint8_t* o = &pic.pixels[(size_t(y) * pic.width + x) * 4];
        o[0] = uint8_t(p >> 16);
        o[1] = uint8_t(p >> 8);
        o[2] = uint8_t(p);
        o[3] = 255;
      }
    }
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  return pic;
}

// What zbarimg reads in a picture file; empty when it finds no code.
std::string decode_qr(const fs::path& picture) {
  std::string out;
  testsupport::run_command({"zbarimg", "--nodbus", "--raw", "-q", picture.string()}, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string random_bytes(size_t n) {
  std::mt19937 gen(27);
  std::string s(n, '\0');
  for (auto& c : s) c = char(gen());
  return s;
}

class ShareE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = testsupport::VirtualDisplay::start_new({"timeout", "zbarimg", "curl"});
  }
  static void TearDownTestSuite() { display_.reset(); }
  void SetUp() override {
    if (!display_) GTEST_SKIP() << "needs Xvfb, timeout, zbarimg and curl";
    file = env.root() / "報價單.pdf";
    testsupport::write_file(file, random_bytes(300'000));
  }
  std::vector<std::pair<std::string, std::string>> window_env() {
    return display_->window_env(env.root());
  }
  // curl's exit code; the body goes to `to`.
  int curl(const std::vector<std::string>& prefix, const std::string& link, const fs::path& to) {
    std::vector<std::string> argv = prefix;
    for (const char* a : {"curl", "-sS", "--max-time", "10", "-o"}) argv.push_back(a);
    argv.push_back(to.string());
    argv.push_back(link);
    return testsupport::run_command(argv);
  }

  static std::unique_ptr<testsupport::VirtualDisplay> display_;
  testsupport::IsolatedEnv env;
  fs::path file;
};

std::unique_ptr<testsupport::VirtualDisplay> ShareE2E::display_;

TEST_F(ShareE2E, ScreenshotShowsTheShareOnLoopbackAndItEndsWithTheWindow) {
  const fs::path shot = env.root() / "share.png";
  std::vector<std::string> argv = {
      "timeout",     "60",    testsupport::exe_path().string(), "--shot",
      shot.string(), "--set", "share=" + file.string()};
  ASSERT_EQ(testsupport::run_command(argv, nullptr, window_env()), 0);
  const std::string link = decode_qr(shot);
  EXPECT_TRUE(std::regex_match(link, std::regex(R"(http://127\.0\.0\.1:\d+/[0-9a-f]{32}/0)")))
      << link;
  // The window has closed, and with it the share.
  EXPECT_NE(curl({}, link, env.root() / "after.bin"), 0);
  // The token stays out of the log.
  const std::string token = link.substr(link.rfind('/', link.size() - 3) + 1, 32);
  std::string log;
  for (const auto& e : fs::recursive_directory_iterator(env.data())) {
    if (e.is_regular_file() && e.path().filename() == "log.txt")
      log += testsupport::read_file(e.path());
  }
  EXPECT_NE(log.find("開始分享 1 個檔到手機"), std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos);
}

// A network namespace with the test address on its loopback device and a
// default route through it: the share's LAN address lookup finds the test
// address, and every packet stays inside the namespace.
class TestNetwork {
 public:
  bool make() {
    if (getuid() != 0 || !platform::find_program("ip")) return false;
    name_ = "q27s" + std::to_string(getpid());
    if (!ip({"netns", "add", name_})) return false;
    made_ = true;
    return ip({"-n", name_, "link", "set", "lo", "up"}) &&
           ip({"-n", name_, "addr", "add", std::string(kTestAddress) + "/32", "dev", "lo"}) &&
           ip({"-n", name_, "route", "add", "default", "dev", "lo", "src", kTestAddress});
  }
  ~TestNetwork() {
    if (made_) ip({"netns", "del", name_});
  }
  std::vector<std::string> exec_prefix() const { return {"ip", "netns", "exec", name_}; }

 private:
  static bool ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run_command(argv) == 0;
  }
  std::string name_;
  bool made_ = false;
};

// The centre of the "停止分享" button: the first rows below the QR code that
// are mostly the theme's button colour, around the code's centre line. The
// code is where rows hold many pure white pixels (its quiet zone and light
// modules); no text row comes close.
std::optional<std::pair<int, int>> find_stop_button(const platform::RgbaImage& pic,
                                                    const Rgba& button) {
  auto px = [&](uint32_t x, uint32_t y) { return &pic.pixels[(size_t(y) * pic.width + x) * 4]; };
  uint32_t min_x = pic.width, max_x = 0, max_y = 0;
  for (uint32_t y = 0; y < pic.height; ++y) {
    uint32_t row_min = pic.width, row_max = 0, whites = 0;
    for (uint32_t x = 0; x < pic.width; ++x) {
      const uint8_t* p = px(x, y);
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) {
        ++whites;
        row_min = std::min(row_min, x);
        row_max = std::max(row_max, x);
      }
    }
    if (whites < 100) continue;
    min_x = std::min(min_x, row_min);
    max_x = std::max(max_x, row_max);
    max_y = y;
  }
  if (min_x > max_x) return std::nullopt;
  const uint32_t cx = (min_x + max_x) / 2;
  int first = -1, last = -1;
  for (uint32_t y = max_y + 1; y < pic.height; ++y) {
    int hits = 0;
    for (uint32_t x = cx - 20; x <= cx + 20; ++x) {
      const uint8_t* p = px(x, y);
      if (std::abs(p[0] - button.r) <= 2 && std::abs(p[1] - button.g) <= 2 &&
          std::abs(p[2] - button.b) <= 2)
        ++hits;
    }
    if (hits >= 20) {
      if (first < 0) first = int(y);
      last = int(y);
    } else if (first >= 0) {
      break;
    }
  }
  if (first < 0) return std::nullopt;
  return std::pair<int, int>{int(cx), (first + last) / 2};
}

TEST_F(ShareE2E, PhoneDownloadsTheFileUntilStopIsPressed) {
  TestNetwork net;
  if (!net.make())
    GTEST_SKIP() << "needs root and `ip netns` to make a network namespace with a test address";
  if (!platform::find_program("xdotool")) GTEST_SKIP() << "needs xdotool to press 停止分享";

  platform::SpawnOptions o;
  o.argv = net.exec_prefix();
  for (const std::string& a :
       {testsupport::exe_path().string(), std::string("--set"), "share=" + file.string(),
        std::string("--set"), std::string("theme=0")}) {
    o.argv.push_back(a);
  }
  o.env_set = window_env();
  o.die_with_parent = true;
  auto window = platform::spawn(o);
  ASSERT_TRUE(window);

  // The window on screen, its QR code readable.
  const fs::path shot = env.root() / "screen.png";
  std::string link;
  platform::RgbaImage screen;
  for (int i = 0; i < 60 && link.empty(); ++i) {
    std::this_thread::sleep_for(300ms);
    screen = grab_screen(display_->display());
    if (screen.pixels.empty() || !write_screenshot_file(shot.string(), screen)) continue;
    link = decode_qr(shot);
  }
  ASSERT_TRUE(std::regex_match(link, std::regex(R"(http://10\.227\.0\.1:\d+/[0-9a-f]{32}/0)")))
      << link;

  const fs::path got = env.root() / "phone.bin";
  ASSERT_EQ(curl(net.exec_prefix(), link, got), 0);
  EXPECT_TRUE(testsupport::read_file(got) == testsupport::read_file(file)) << "download differs";

  auto button = find_stop_button(screen, kThemePalette[0].button_bg);
  ASSERT_TRUE(button) << "no stop button below the QR code";
  ASSERT_EQ(testsupport::run_command({"xdotool", "mousemove", std::to_string(button->first),
                                      std::to_string(button->second), "click", "1"},
                                     nullptr, window_env()),
            0);
  bool refused = false;
  for (int i = 0; i < 40 && !refused; ++i) {
    std::this_thread::sleep_for(100ms);
    refused = curl(net.exec_prefix(), link, env.root() / "late.bin") != 0;
  }
  EXPECT_TRUE(refused) << "the link still answers after 停止分享";

  // The main window stays; an orderly end.
  kill(window->pid(), SIGTERM);
  platform::ExitStatus st = window->wait_for(20s);
  EXPECT_TRUE(st.exited && st.code == 0);
}

}  // namespace
}  // namespace app
