// The settings page, the quick-save sets window and the recent outputs
// window opened by their start-up keys in the real window under a virtual X
// server (`--set settings=1 --shot`), read back with tesseract (chi_tra).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/recent_outputs.h"
#include "platform/process.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// A private X server on a display number it picks itself (-displayfd).
class Display {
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
    if (number.find('\n') == std::string::npos) return false;
    name_ = ":" + number.substr(0, number.find('\n'));
    return true;
  }
  const std::string& name() const { return name_; }

 private:
  platform::Child child_;
  std::string name_;
};

class WindowsByStartKey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!platform::find_program("Xvfb") || !platform::find_program("timeout") ||
        !platform::find_program("tesseract")) {
      return;
    }
    display_ = new Display;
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
    if (!display_) GTEST_SKIP() << "no Xvfb or tesseract";
  }

  // The window with a start-up key, captured; the text tesseract reads in
  // the picture, without blanks. The drawn widgets' labels land in trace_
  // (small button captions are beyond what OCR reads reliably).
  std::string shot_text(const std::string& key) {
    const fs::path out = env.root() / (key + ".png");
    const fs::path trace = env.root() / (key + ".trace.json");
    std::vector<std::string> argv = {"timeout", "60", testsupport::exe_path().string(), "--set", key + "=1",
                                     "--shot", out.string()};
    EXPECT_EQ(testsupport::run_command(argv, nullptr,
                                       {{"DISPLAY", display_->name()},
                                        {"CUPS_SERVER", (env.root() / "no-cups.sock").string()},
                                        {"ZEDID_NOUI", "1"},
                                        {"ZEDID_UI_TRACE", trace.string()}}),
              0);
    trace_ = testsupport::read_file(trace);
    std::string text;
    // Read as one column of lines of varying size: that is what these windows
    // are, and the automatic layout analysis may drop a heading that stands
    // just under the window's title bar.
    // One thread: tesseract's OpenMP threads spin and crawl on a busy machine.
    testsupport::run_command({"tesseract", out.string(), "-", "-l", "chi_tra", "--psm", "4"}, &text,
                             {{"OMP_THREAD_LIMIT", "1"}});
    std::erase_if(text, [](char c) { return c == ' '; });
    return text;
  }

  static Display* display_;
  testsupport::IsolatedEnv env;
  std::string trace_;
};

Display* WindowsByStartKey::display_ = nullptr;

TEST_F(WindowsByStartKey, Settings) {
  std::string text = shot_text("settings");
  for (const char* word : {"虛擬印表機", "檔名規則", "快存印表機", "Office"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
  }
  for (const char* label : {"未安裝", "全部安裝"}) EXPECT_NE(trace_.find(label), std::string::npos) << trace_;
}

TEST_F(WindowsByStartKey, QuickSets) {
  std::string text = shot_text("presets");
  EXPECT_NE(text.find("還沒有任何"), std::string::npos) << text;
}

TEST_F(WindowsByStartKey, Recent) {
  std::string text = shot_text("recent");
  EXPECT_NE(text.find("沒有紀錄"), std::string::npos) << text;

  const fs::path file = env.root() / "out" / "report.pdf";
  testsupport::write_file(file, "%PDF-1.4");
  config::add_recent_outputs({file});
  text = shot_text("recent");
  EXPECT_EQ(text.find("沒有紀錄"), std::string::npos) << text;
  EXPECT_NE(text.find("共1筆"), std::string::npos) << text;
}

}  // namespace
