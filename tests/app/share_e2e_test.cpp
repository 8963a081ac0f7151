// Sending to a phone with the real window under a virtual X server, read by
// tools no one here wrote: zbarimg decodes the QR code on screen and curl
// downloads the link. The live share runs in a network namespace of its own
// whose only address besides loopback is the test address 10.227.0.1 (on lo),
// so nothing it does can leave the machine; without root or `ip netns` that
// test is skipped.
#include <gtest/gtest.h>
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

#include "gui/screenshot.h"
#include "platform/image_codec.h"
#include "platform/process.h"
#include "support/commands.h"
#include "support/polling.h"
#include "support/test_env.h"
#include "support/ui_trace.h"
#include "support/virtual_display.h"
#include "support/x_window_fixture.h"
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

class ShareE2E : public testsupport::WindowTest {
 protected:
  ShareE2E() : WindowTest({"timeout", "zbarimg", "curl"}) {}
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped()) return;
    file = env.root() / "報價單.pdf";
    testsupport::write_file(file, random_bytes(300'000));
  }
  // curl's exit code; the body goes to `to`.
  int curl(const std::vector<std::string>& prefix, const std::string& link, const fs::path& to) {
    std::vector<std::string> argv = prefix;
    for (const char* a : {"curl", "-sS", "--max-time", "10", "-o"}) argv.push_back(a);
    argv.push_back(to.string());
    argv.push_back(link);
    return testsupport::run_command(argv);
  }

  fs::path file;
};

TEST_F(ShareE2E, ScreenshotShowsTheShareOnLoopbackAndItEndsWithTheWindow) {
  const fs::path shot = env.root() / "share.png";
  ASSERT_EQ(run_window({"--shot", shot.string(), "--set", "share=" + file.string()}), 0);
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

TEST_F(ShareE2E, PhoneDownloadsTheFileUntilStopIsPressed) {
  TestNetwork net;
  if (!net.make())
    GTEST_SKIP() << "needs root and `ip netns` to make a network namespace with a test address";
  if (!platform::find_program("xdotool")) GTEST_SKIP() << "needs xdotool to press 停止分享";

  std::vector<std::string> argv = net.exec_prefix();
  for (const std::string& a :
       {testsupport::exe_path().string(), std::string("--set"), "share=" + file.string(),
        std::string("--set"), std::string("theme=0")})
    argv.push_back(a);
  auto window = start_window_argv(argv);
  ASSERT_TRUE(window);
  ASSERT_TRUE(
      window->wait_for([](const testsupport::UiTrace& t) { return t.find("停止分享").has_value(); },
                       "the share window"));
  ASSERT_TRUE(window->ready());

  // The window on screen, its QR code readable once its picture is drawn.
  const fs::path shot = env.root() / "screen.png";
  std::string link;
  testsupport::wait_until(
      [&] {
        const auto screen = window->grab();
        if (!screen || !write_screenshot_file(shot.string(), *screen)) return false;
        link = decode_qr(shot);
        return !link.empty();
      },
      30s);
  ASSERT_TRUE(std::regex_match(link, std::regex(R"(http://10\.227\.0\.1:\d+/[0-9a-f]{32}/0)")))
      << link;

  const fs::path got = env.root() / "phone.bin";
  ASSERT_EQ(curl(net.exec_prefix(), link, got), 0);
  EXPECT_TRUE(testsupport::read_file(got) == testsupport::read_file(file)) << "download differs";

  ASSERT_TRUE(window->click(
      "停止分享", [](const testsupport::UiTrace& t) { return !t.find("停止分享").has_value(); }));
  EXPECT_TRUE(testsupport::wait_until(
      [&] { return curl(net.exec_prefix(), link, env.root() / "late.bin") != 0; }, 10s))
      << "the link still answers after 停止分享";

  // The main window stays; an orderly end.
  EXPECT_EQ(window->terminate(), 0);
}

}  // namespace
}  // namespace app
