// The page view in a headless ImGui context: which images it asks for, the
// navigation row with and without a preview, the tools and the strip's
// clicks and drags, found by their labels.
#include <gtest/gtest.h>
#include <imgui.h>
#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_core.h"
#include "app/app_state.h"
#include "app/apply.h"
#include "app/documents/documents_state.h"
#include "app/intent.h"
#include "app/page_view/page_image_cache.h"
#include "app/page_view/page_view_intents.h"
#include "app/page_view/page_view_state.h"
#include "app/printers/printers_state.h"
#include "app/services.h"
#include "app/texture.h"
#include "app/ui_event.h"
#include "config/shared_types.h"
#include "gui/fonts.h"
#include "gui/panels.h"
#include "gui/theme_style.h"
#include "gui/widgets.h"
#include "headless_window.h"
#include "platform/image_codec.h"
#include "support/test_env.h"

namespace app {
namespace {

// Fixture that draws the page view in a headless ImGui window; each test fills `state` with
// documents through add_document, runs frames, and then checks the UI trace, the state, or the
// page-view intents that `last` holds for the latest frame.
class PageViewDraw : public HeadlessWindow {
 protected:
  void SetUp() override {
    HeadlessWindow::SetUp();
    run_frame_begin = false;
    services.office_status_text = [] { return std::string(); };
    // Every created texture gets id 7 and the picture's own size, so a drawn image's proportions
    // follow whatever picture a reply carried.
    services.create_texture = [](const platform::RgbaImage& pic) {
      return std::make_shared<Texture>(Texture{7, int(pic.width), int(pic.height)});
    };
    new_state();
    state.printers.readiness = PrinterReadiness::kReady;
  }

  // One frame; the page-image requests it made, before they were applied.
  std::vector<PageImageRequest> frame(ImVec2 mouse = ImVec2(-1, -1), bool down = false) {
    HeadlessWindow::frame(mouse, down);
    // Only RequestPageImage alternatives nested in a PageViewIntent are collected, so a frame that
    // asked for no images returns an empty vector even if it recorded other intents.
    std::vector<PageImageRequest> asked;
    for (auto& i : last.list()) {
      if (auto* pv = std::get_if<PageViewIntent>(&i)) {
        if (auto* r = std::get_if<RequestPageImage>(pv)) asked.push_back(r->request);
      }
    }
    return asked;
  }
  template <class T>
  std::vector<T> recorded() {
    std::vector<T> out;
    for (auto& i : last.list()) {
      if (auto* pv = std::get_if<PageViewIntent>(&i)) {
        if (auto* x = std::get_if<T>(pv)) out.push_back(*x);
      }
    }
    return out;
  }
  static ImVec2 centre(const char* label) {
    const ui::TraceItem* item = ui::find_in_trace(label);
    // A missing label fails the check but the test goes on; (-1, -1) is the same position frame()
    // uses by default, so the later click lands on nothing.
    EXPECT_NE(item, nullptr) << label;
    return item ? HeadlessWindow::centre(*item) : ImVec2(-1, -1);
  }
  // New characters rebuild the atlas between frames and move the layout:
  // a settled frame first, then the click where the label is now.
  void click(const char* label) {
    frame();
    ImVec2 c = centre(label);
    // Up, down, up at the same spot: the press and the release come in separate frames.
    frame(c, false);
    frame(c, true);
    frame(c, false);
  }
  void add_document(const fs::path& p, uint64_t n) {
    // Each page refers to its source file and its own index, unrotated.
    DocumentEntry d{"報價單", {}, false};
    for (uint64_t i = 0; i < n; ++i) d.pages.push_back(PageRef{p, i, 0});
    state.docs.documents.push_back(std::move(d));
  }

  testsupport::IsolatedEnv env;
};

TEST_F(PageViewDraw, OnlyVisibleThumbnailsAreAskedForAtSize160) {
  add_document("/in/long.pdf", 100);
  // The first frame asks for thumbnails at 160 pixels and one large image, whose size is a
  // multiple of 300 and at least 600.
  std::vector<PageImageRequest> asked = frame();
  size_t thumbs = 0;
  for (const auto& r : asked) {
    if (r.long_side_px == 160) {
      ++thumbs;
      EXPECT_LT(r.page_index, 9u);  // a centre of about 650 points shows cells 0 to 7
    } else {
      EXPECT_EQ(r.page_index, 0u);  // the large image
      EXPECT_EQ(r.long_side_px % 300, 0u);
      EXPECT_GE(r.long_side_px, 600u);
    }
  }
  EXPECT_GE(thumbs, 6u);
  EXPECT_LE(thumbs, 9u);
  // Already pending: not asked for again.
  EXPECT_TRUE(frame().empty());
  EXPECT_TRUE(ui::find_in_trace("(spinner)"));
  EXPECT_TRUE(ui::find_in_trace("(page 1)"));
  EXPECT_FALSE(ui::find_in_trace("(page 20)"));
}

TEST_F(PageViewDraw, PreviewPagesInTheNavigationWhileTheStripKeepsTheDocument) {
  add_document("/in/five.pdf", 5);
  state.docs.selected_page = 4;
  // The preview has 3 pages while page 4 is selected: the navigation clamps like shown_index(4, 3)
  // = 2, so the large image asks for preview page index 2 and shows "3 / 3". The strip still shows
  // the document's five pages.
  state.page_view.preview_file = PreviewFile{"/work/preview.pdf", 3};
  std::vector<PageImageRequest> asked = frame();
  EXPECT_TRUE(ui::find_in_trace("3 / 3"));
  EXPECT_TRUE(ui::find_in_trace("（已套用輸出選項的結果）"));
  EXPECT_FALSE(ui::find_in_trace("▶")->enabled);
  EXPECT_TRUE(ui::find_in_trace("◀")->enabled);
  bool large = false;
  for (const auto& r : asked) {
    if (r.long_side_px == 160) continue;
    large = true;
    EXPECT_EQ(r.source_path, "/work/preview.pdf");
    EXPECT_EQ(r.page_index, 2u);
    EXPECT_EQ(r.rotation, 0);
  }
  EXPECT_TRUE(large);
  EXPECT_TRUE(ui::find_in_trace("(page 5)"));

  // An error without a preview: the warning and the document's own page.
  state.page_view.preview_file.reset();
  state.page_view.preview_error = "裁切的寬、高要大於 0";
  state.docs.selected_page = 7;
  asked = frame();
  EXPECT_TRUE(ui::find_in_trace("⚠ 裁切的寬、高要大於 0"));
  EXPECT_TRUE(ui::find_in_trace("5 / 5"));
  EXPECT_FALSE(ui::find_in_trace("（已套用輸出選項的結果）"));
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().source_path, "/in/five.pdf");
  EXPECT_EQ(asked.back().page_index, 4u);
}

TEST_F(PageViewDraw, ToolsArrowsAndThumbnailClicks) {
  add_document("/in/five.pdf", 5);
  frame();
  // Page labels are 1-based: clicking "(page 4)" selects index 3. After these four clicks the test
  // expects two undo entries.
  click("⟳");
  EXPECT_EQ(state.docs.documents[0].pages[0].rotation, 90);
  click("▶");
  EXPECT_EQ(state.docs.selected_page, 1u);
  click("(page 4)");
  EXPECT_EQ(state.docs.selected_page, 3u);
  click("🗑 刪這頁");
  EXPECT_EQ(state.docs.documents[0].pages.size(), 4u);
  EXPECT_EQ(state.docs.undo_stack.size(), 2u);
}

TEST_F(PageViewDraw, DraggingAThumbnailMovesThePage) {
  add_document("/in/five.pdf", 5);
  frame();
  // A second frame lets the rebuilt atlas settle before any position is read.
  frame();
  ImVec2 from = centre("(page 1)");
  const ui::TraceItem* first = ui::find_in_trace("(page 1)");
  float left = first->min.x;
  frame(from, false);
  frame(from, true);
  // Towards slot 4 (content x = 368), over a few frames.
  for (float x = from.x; x < left + 368; x += 40) frame(ImVec2(x, from.y), true);
  frame(ImVec2(left + 368, from.y), true);
  // While the button is held no move is recorded; it comes on release.
  EXPECT_TRUE(recorded<MovePage>().empty());
  frame(ImVec2(left + 368, from.y), false);
  ASSERT_EQ(recorded<MovePage>().size(), 1u);
  EXPECT_EQ(recorded<MovePage>()[0].from, 0u);
  EXPECT_EQ(recorded<MovePage>()[0].to, 3u);
  EXPECT_TRUE(recorded<SelectPage>().empty());  // a drag is not a click
  EXPECT_EQ(state.docs.documents[0].pages[3].page_index, 0u);
  EXPECT_EQ(state.docs.selected_page, 3u);
}

TEST_F(PageViewDraw, NoPagesLeftAndAFailedPage) {
  add_document("/in/one.pdf", 1);
  frame();
  click("🗑 刪這頁");
  frame();
  EXPECT_TRUE(ui::find_in_trace("這份文件的頁面都刪掉了，可按「復原」"));
  EXPECT_FALSE(ui::find_in_trace("⟲")->enabled);
  EXPECT_FALSE(ui::find_in_trace("🗑 刪這頁")->enabled);
  EXPECT_FALSE(ui::find_in_trace("◀"));

  // A page the renderer could not draw: a failure mark, not a spinner.
  add_document("/in/broken.pdf", 1);
  state.docs.selected_entry = 1;
  std::vector<PageImageRequest> asked = frame();
  // Every request gets a reply with no image, which is how a page the renderer failed on reaches
  // the state.
  for (const auto& r : asked) apply_event(state, services, PageImage{r, std::nullopt});
  frame();
  EXPECT_TRUE(ui::find_in_trace("無法顯示這一頁"));
  // The thumbnail says so too, within its cell.
  const auto& trace = ui::frame_trace();
  auto cell = std::find_if(trace.begin(), trace.end(),
                           [](const ui::TraceItem& i) { return i.text == "(page 1)"; });
  ASSERT_NE(cell, trace.end());
  // The failure text has to lie wholly inside the thumbnail cell's rectangle, not just somewhere
  // in the frame.
  auto marked = std::find_if(trace.begin(), trace.end(), [&](const ui::TraceItem& i) {
    return i.text == "無法顯示這一頁" && i.min.x >= cell->min.x && i.max.x <= cell->max.x &&
           i.min.y >= cell->min.y && i.max.y <= cell->max.y;
  });
  EXPECT_NE(marked, trace.end()) << "the thumbnail shows nothing";
  EXPECT_FALSE(ui::find_in_trace("(spinner)"));
}

TEST_F(PageViewDraw, ReadyImageIsDrawnWithItsBorderAndTurnsWithThePage) {
  add_document("/in/one.pdf", 1);
  // Replies as the renderer would give them: portrait, or landscape when turned.
  auto answer = [&](const std::vector<PageImageRequest>& asked) {
    for (const auto& r : asked) {
      // Integer division gives portrait replies, for example 160 × 595 / 842 = 113, so 113 × 160;
      // a quarter turn swaps this to 160 × 113.
      uint32_t w = r.long_side_px * 595 / 842, h = r.long_side_px;
      if (r.rotation % 180 != 0) std::swap(w, h);
      apply_event(state, services,
                  PageImage{r, platform::RgbaImage{w, h, std::vector<uint8_t>(size_t(w) * h * 4)}});
    }
  };
  answer(frame());
  frame();
  const ui::TraceItem* img = ui::find_in_trace("(page image)");
  ASSERT_TRUE(img);
  // The drawn rectangle keeps the reply's proportions, 595 / 842 for the unturned page, within
  // 0.01.
  EXPECT_NEAR((img->max.x - img->min.x) / (img->max.y - img->min.y), 595.0 / 842.0, 0.01);
  EXPECT_FALSE(ui::find_in_trace("(spinner)"));

  click("⟳");
  answer(frame());
  frame();
  img = ui::find_in_trace("(page image)");
  ASSERT_TRUE(img);
  EXPECT_NEAR((img->max.x - img->min.x) / (img->max.y - img->min.y), 842.0 / 595.0, 0.01);
}

}  // namespace
}  // namespace app
