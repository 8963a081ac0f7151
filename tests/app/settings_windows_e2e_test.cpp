// The settings page, the quick-save sets window and the recent outputs
// window opened by their start-up keys in the real window under a virtual X
// server (`--set settings=1 --shot`), read back with tesseract (chi_tra).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/recent_outputs.h"
#include "platform/process.h"
#include "support/commands.h"
#include "support/ocr.h"
#include "support/test_env.h"
#include "support/x_window_fixture.h"

namespace {

namespace fs = std::filesystem;

class WindowsByStartKey : public testsupport::WindowTest {
 protected:
  WindowsByStartKey() : WindowTest({"timeout", "tesseract"}) {}

  // The window with a start-up key, captured; the text tesseract reads in
  // the picture, without blanks. The drawn widgets' labels land in trace_
  // (small button captions are beyond what OCR reads reliably).
  std::string shot_text(const std::string& key) {
    const fs::path out = env.root() / (key + ".png");
    const fs::path trace = env.root() / (key + ".trace.json");
    EXPECT_EQ(run_window({"--set", key + "=1", "--shot", out.string()},
                         {{"ZEDID_UI_TRACE", trace.string()}}),
              0);
    trace_ = testsupport::read_file(trace);
    auto picture = testsupport::load_picture(out);
    if (!picture) return {};
    // The floating window sits in the middle, left of the options panel.
    return testsupport::ocr_text(testsupport::part_for_ocr(*picture, 300, 90, 890, 760), env.root(),
                                 11);
  }

  std::string trace_;
};

TEST_F(WindowsByStartKey, Settings) {
  std::string text = shot_text("settings");
  EXPECT_TRUE(testsupport::reads_most(
      text, {"虛擬印表機", "版面顏色", "檔名規則", "快存印表機", "監看資料夾", "Office"}));
  for (const char* label : {"未安裝", "全部安裝"})
    EXPECT_NE(trace_.find(label), std::string::npos) << trace_;
}

// Small captions are checked in the drawn widgets' labels; the picture must
// show the window itself.
TEST_F(WindowsByStartKey, QuickSets) {
  std::string text = shot_text("presets");
  EXPECT_TRUE(testsupport::reads_most(text, {"快存組合", "新增", "每一組會多一台印表機"}));
  EXPECT_NE(trace_.find("還沒有任何快存組合"), std::string::npos) << trace_;
}

TEST_F(WindowsByStartKey, Recent) {
  std::string text = shot_text("recent");
  EXPECT_TRUE(testsupport::reads_most(text, {"最近輸出", "沒有紀錄"}));
  EXPECT_NE(trace_.find("沒有紀錄"), std::string::npos) << trace_;

  const fs::path file = env.root() / "out" / "report.pdf";
  testsupport::write_file(file, "%PDF-1.4");
  config::add_recent_outputs({file});
  text = shot_text("recent");
  EXPECT_EQ(trace_.find("沒有紀錄"), std::string::npos) << trace_;
  EXPECT_NE(trace_.find("report.pdf"), std::string::npos) << trace_;
  EXPECT_TRUE(testsupport::reads_most(text, {"最近", "20筆", "位置"}));
}

}  // namespace
