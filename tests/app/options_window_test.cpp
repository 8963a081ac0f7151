// The options panel in the real window under a virtual X server: one
// `--shot` per section, opened through `--set`, whose picture tesseract
// (chi_tra) reads back; sections that no setting opens are opened with
// xdotool and read from the live window; and an xdotool click that turns
// the watermark on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/options/options_sections.h"
#include "platform/image_codec.h"
#include "platform/process.h"
#include "support/commands.h"
#include "support/ocr.h"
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
using testsupport::UiTrace;

constexpr int kPanelLeft = 1220 - 340;  // the options panel at its first width

// A closed section shows none of its body, so it fails testsupport::reads_most.

class OptionsWindow : public testsupport::WindowTest {
 protected:
  OptionsWindow() : WindowTest({"timeout", "tesseract"}) {}
  // The reading of the options panel in a picture of the window.
  std::string panel_text(const platform::RgbaImage& img) {
    return testsupport::ocr_text(testsupport::part_for_ocr(img, kPanelLeft, 0, 1 << 20, 800),
                                 env.root());
  }
  // A `--shot` with these `--set` pairs; the reading of its options panel.
  std::string shot_text(const std::vector<std::string>& sets, const std::string& tag) {
    fs::path out = env.root() / (tag + ".png");
    std::vector<std::string> args = {"--shot", out.string()};
    for (const auto& s : sets) {
      args.push_back("--set");
      args.push_back(s);
    }
    EXPECT_EQ(run_window(args), 0);
    auto img = testsupport::load_picture(out);
    if (!img) return {};
    return panel_text(*img);
  }
};

// A section header's click has opened it once this widget of its body is drawn.
testsupport::TraceCheck shows(std::string label) {
  return [label](const UiTrace& t) { return t.find(label).has_value(); };
}

// Where the pointer rests while the window is read: the centre panel, away
// from every widget of the options panel.
constexpr int kRestX = 500, kRestY = 700;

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
  struct Header {
    const char* title;
    const char* body;  // a widget of its body
  };
  struct Round {
    std::vector<Header> headers;
    std::vector<std::string> texts;
  } rounds[] = {
      {{{"Excel 轉檔", "目前工作表"}, {"另存圖片", "300"}},
       {"析度", "100", "300", "工作", "指定", "縮成一頁寬", "右邊不會被切到下一頁", "才會套用"}},
      {{{"列印到紙", "##copies"}, {"密碼與限制", "開啟密碼"}},
       {"禁止列印", "禁止複製文字", "AES-256", "密碼不會被記住", "忘了就打不", "份數"}},
  };
  for (const auto& r : rounds) {
    auto window = start_window();
    ASSERT_TRUE(window);
    for (const auto& h : r.headers) ASSERT_TRUE(window->click(h.title, shows(h.body)));
    ASSERT_TRUE(window->settle(kRestX, kRestY));
    auto img = window->grab();
    ASSERT_TRUE(img);
    std::string read = panel_text(*img);
    if (getenv("SHOW_OCR")) fprintf(stderr, "round: %s\n", read.c_str());
    EXPECT_TRUE(testsupport::reads_most(read, r.texts));
    EXPECT_EQ(window->terminate(), 0);
  }
}

// Opening the watermark section and ticking "加上" with real clicks: the
// header gets its marker and the switch reaches config.txt with the next
// write (here the orderly exit), so the preview sees it on.
TEST_F(OptionsWindow, WatermarkTurnedOnWithClicks) {
  if (!platform::find_program("xdotool")) GTEST_SKIP() << "no xdotool";
  auto window = start_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->click("浮水印", shows("加上")));
  ASSERT_TRUE(window->settle(kRestX, kRestY));
  auto before = window->grab();
  const std::string marked = "浮水印" + std::string(kSectionMarker);
  ASSERT_TRUE(window->click("加上", shows(marked)));  // first in the body
  ASSERT_TRUE(window->settle(kRestX, kRestY));
  auto after = window->grab();
  ASSERT_TRUE(before && after);
  ASSERT_EQ(before->width, after->width);
  std::string read = panel_text(*after);
  std::vector<std::string> body = {"加上", "機密文件", "大小", "角度", "濃度", "紅色", "鋪滿整頁"};
  EXPECT_TRUE(testsupport::reads_most(read, body));
  // The marker appears after the title, in the header's row only.
  const auto header = window->trace().find(marked);
  ASSERT_TRUE(header);
  const int header_y = header->centre_y();
  auto changed = [&](int top, int bottom) {
    int n = 0;
    const size_t w = before->width;
    for (int y = top; y < bottom; ++y) {
      for (size_t x = kPanelLeft; x < w; ++x) {
        size_t i = (size_t(y) * w + x) * 4;
        n += before->pixels[i] != after->pixels[i] || before->pixels[i + 1] != after->pixels[i + 1];
      }
    }
    return n;
  };
  EXPECT_GT(changed(header_y - 10, header_y + 10), 20);
  EXPECT_EQ(changed(0, header_y - 14), 0);  // nothing above it moved
  EXPECT_EQ(window->terminate(), 0);
  std::string config = testsupport::read_file(env.data() / "config.txt");
  EXPECT_NE(config.find("wm_on=1\n"), std::string::npos) << config;
}

}  // namespace
}  // namespace app
