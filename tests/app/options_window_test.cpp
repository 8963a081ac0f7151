// The options panel in the real window under a virtual X server: one
// `--shot` per section, opened through `--set`, whose picture tesseract
// (chi_tra) reads back; sections that no setting opens are opened with
// xdotool and read from the live window; and an xdotool click that turns
// the watermark on.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/image_codec.h"
#include "platform/process.h"
#include "support/commands.h"
#include "support/ocr.h"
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

constexpr int kPanelLeft = 1220 - 340;  // the options panel at its first width

// A closed section shows none of its body, so it fails testsupport::reads_most.

class OptionsWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = testsupport::VirtualDisplay::start_new({"timeout", "tesseract"});
  }
  static void TearDownTestSuite() { display_.reset(); }
  void SetUp() override {
    if (!display_) GTEST_SKIP() << "no Xvfb or tesseract";
  }
  std::vector<std::pair<std::string, std::string>> window_env() {
    return display_->window_env(env.root());
  }
  // A `--shot` with these `--set` pairs; the reading of its options panel.
  std::string shot_text(const std::vector<std::string>& sets, const std::string& tag) {
    fs::path out = env.root() / (tag + ".png");
    std::vector<std::string> argv = {"timeout", "60", testsupport::exe_path().string(), "--shot",
                                     out.string()};
    for (const auto& s : sets) {
      argv.push_back("--set");
      argv.push_back(s);
    }
    EXPECT_EQ(testsupport::run_command(argv, nullptr, window_env()), 0);
    auto img = testsupport::load_picture(out);
    if (!img) return {};
    return testsupport::ocr_text(testsupport::part_for_ocr(*img, kPanelLeft, 0, 1 << 20, 800),
                                 env.root());
  }
  // The window without --shot; the caller ends it.
  std::optional<platform::Child> start_window() {
    platform::SpawnOptions o;
    o.argv = {testsupport::exe_path().string()};
    o.env_set = window_env();
    o.die_with_parent = true;
    auto child = platform::spawn(o);
    if (!child) return std::nullopt;
    return std::move(*child);
  }
  // The X id of the window's visible top-level window (xdotool waits for it).
  std::string window_id(pid_t pid) {
    std::string out;
    testsupport::run_command({"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible",
                              "--pid", std::to_string(pid)},
                             &out, window_env());
    return out.substr(0, out.find('\n'));
  }
  // A click at window coordinates, then time for the window to draw it.
  void click_at(const std::string& window, int x, int y) {
    testsupport::run_command({"xdotool", "mousemove", "--window", window, std::to_string(x),
                              std::to_string(y), "click", "1"},
                             nullptr, window_env());
    usleep(400000);
  }
  // The window's picture as the X server shows it.
  std::optional<platform::RgbaImage> grab(const std::string& window) {
    ::Display* d = XOpenDisplay(display_->display().c_str());
    if (!d) return std::nullopt;
    std::optional<platform::RgbaImage> out;
    XImage* x = XGetImage(d, ::Window(std::stoul(window)), 0, 0, 1220, 820, AllPlanes, ZPixmap);
    if (x) {
      platform::RgbaImage img;
      img.width = 1220;
      img.height = 820;
      img.pixels.resize(size_t(1220) * 820 * 4);
      for (int y = 0; y < 820; ++y) {
        for (int xx = 0; xx < 1220; ++xx) {
          unsigned long p = XGetPixel(x, xx, y);
          uint8_t* q = &img.pixels[(size_t(y) * 1220 + xx) * 4];
          q[0] = uint8_t(p >> 16);
          q[1] = uint8_t(p >> 8);
          q[2] = uint8_t(p);
          q[3] = 255;
        }
      }
      XDestroyImage(x);
      out = std::move(img);
    }
    XCloseDisplay(d);
    return out;
  }
  // SIGTERM is an orderly exit: config.txt is written as on a close.
  static int terminate(platform::Child& window) { return testsupport::terminate_window(window); }

  static std::unique_ptr<testsupport::VirtualDisplay> display_;
  testsupport::IsolatedEnv env;
};

// Centres of the closed headers of sections 5, 11, 12, 13 and 14 with no
// document and nothing marked (the section headers are 27 points apart).
constexpr int kHeaderX = 1050;
constexpr int kWatermarkY = 370;
constexpr int kPasswordY = 532;
constexpr int kPrintY = 559;
constexpr int kImagesY = 586;
constexpr int kExcelY = 613;

std::unique_ptr<testsupport::VirtualDisplay> OptionsWindow::display_;

struct ShotCase {
  const char* tag;
  std::vector<std::string> sets;
  std::vector<std::string> texts;
};

TEST_F(OptionsWindow, EachSectionShowsItsTexts) {
  const std::vector<ShotCase> cases = {
      {"pages",
       {},
       {"存到", "存完", "資料夾", "不動作", "全部;例", "方向", "全部直式", "全部橫式", "多份合併時",
        "用檔名自動建立"}},
      {"split", {"split=1"}, {"分成多個檔", "頁一個檔", "依範圍", "時套用", "檔名加"}},
      {"size", {}, {"大小", "一般", "最小", "最小會", "圖片", "文字不"}},
      {"gray", {"gray=1"}, {"轉成", "去掉大片底色", "漸層等", "內容會改"}},
      {"watermark",
       {"wm_on=1"},
       {"加上", "機密文件", "大小", "角度", "濃度", "紅色", "不勾", "鋪滿整頁"}},
      {"numbers", {"num_on=1"}, {"加上", "在上方", "左"}},
      {"header", {"hf_on=1"}, {"加上頁首頁尾文字", "頁首", "頁尾", "字級", "名稱", "日期", "時間"}},
      {"stamp", {"stamp_on=1"}, {"加上", "選擇", "尚未選擇", "寬", "距右", "距下", "只蓋最後一頁"}},
      {"letterhead", {"paper_on=1"}, {"加上", "尚未選擇", "在內容下面", "公司", "表單"}},
      {"crop", {"crop_on=1"}, {"裁切(", "紙等特殊尺寸用", "寬100mm", "高60mm", "0mm"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    std::string read = shot_text(c.sets, c.tag);
    if (getenv("SHOW_OCR")) fprintf(stderr, "%s: %s\n", c.tag, read.c_str());
    EXPECT_TRUE(testsupport::reads_most(read, c.texts));
  }
}

// No setting opens sections 12 to 14 (and the job fields of 11 are never
// taken from --set): they are opened with clicks, bottom first so the
// headers above stay where they are, and read from the live window.
TEST_F(OptionsWindow, SectionsOpenedByClicksShowTheirTexts) {
  if (!platform::find_program("xdotool")) GTEST_SKIP() << "no xdotool";
  struct Round {
    std::vector<int> headers;
    std::vector<std::string> texts;
  } rounds[] = {
      {{kExcelY, kImagesY},
       {"析度", "100", "300", "工作", "指定", "縮成一頁寬", "右邊不會被切到下一頁", "才會套用"}},
      {{kPrintY, kPasswordY},
       {"禁止列印", "禁止複製文字", "AES-256", "密碼不會被記住", "忘了就打不", "份數"}},
  };
  for (const auto& r : rounds) {
    auto window = start_window();
    ASSERT_TRUE(window);
    std::string id = window_id(window->pid());
    ASSERT_FALSE(id.empty());
    usleep(500000);
    for (int y : r.headers) click_at(id, kHeaderX, y);
    testsupport::run_command({"xdotool", "mousemove", "--window", id, "500", "700"}, nullptr,
                             window_env());
    usleep(400000);
    auto img = grab(id);
    ASSERT_TRUE(img);
    std::string read = testsupport::ocr_text(
        testsupport::part_for_ocr(*img, kPanelLeft, 0, 1 << 20, 800), env.root());
    if (getenv("SHOW_OCR")) fprintf(stderr, "round: %s\n", read.c_str());
    EXPECT_TRUE(testsupport::reads_most(read, r.texts));
    EXPECT_EQ(terminate(*window), 0);
  }
}

// Opening the watermark section and ticking "加上" with real clicks: the
// header gets its marker and the switch reaches config.txt with the next
// write (here the orderly exit), so the preview sees it on.
TEST_F(OptionsWindow, WatermarkTurnedOnWithClicks) {
  if (!platform::find_program("xdotool")) GTEST_SKIP() << "no xdotool";
  auto window = start_window();
  ASSERT_TRUE(window);
  std::string id = window_id(window->pid());
  ASSERT_FALSE(id.empty());
  usleep(500000);
  auto away = [&] {
    testsupport::run_command({"xdotool", "mousemove", "--window", id, "500", "700"}, nullptr,
                             window_env());
    usleep(400000);
  };
  click_at(id, kHeaderX, kWatermarkY);
  away();
  auto before = grab(id);
  click_at(id, 900, kWatermarkY + 27);  // "加上", first in the body
  away();
  auto after = grab(id);
  ASSERT_TRUE(before && after);
  std::string read = testsupport::ocr_text(
      testsupport::part_for_ocr(*after, kPanelLeft, 0, 1 << 20, 800), env.root());
  std::vector<std::string> body = {"加上", "機密文件", "大小", "角度", "濃度", "紅色", "鋪滿整頁"};
  EXPECT_TRUE(testsupport::reads_most(read, body));
  // The marker appears after the title, in the header's row only.
  auto changed = [&](int top, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = kPanelLeft; x < 1220; ++x) {
        size_t i = (size_t(y) * 1220 + x) * 4;
        n += before->pixels[i] != after->pixels[i] || before->pixels[i + 1] != after->pixels[i + 1];
      }
    }
    return n;
  };
  EXPECT_GT(changed(kWatermarkY - 10, kWatermarkY + 10), 20);
  EXPECT_EQ(changed(0, kWatermarkY - 14), 0);  // nothing above it moved
  EXPECT_EQ(terminate(*window), 0);
  std::string config = testsupport::read_file(env.data() / "config.txt");
  EXPECT_NE(config.find("wm_on=1\n"), std::string::npos) << config;
}

}  // namespace
}  // namespace app
