// The action bar drawn in a headless ImGui context: every control of the
// row is there, greyed out by the ready rule, the main button's size, and a
// click on "💾 儲存 PDF" starting the save job.
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_core.h"
#include "app/app_state.h"
#include "app/apply.h"
#include "app/documents/documents_state.h"
#include "app/output/output_jobs.h"
#include "app/services.h"
#include "app/window/status_state.h"
#include "config/app_config.h"
#include "config/shared_types.h"
#include "gui/fonts.h"
#include "gui/panels.h"
#include "gui/theme_style.h"
#include "gui/view_state.h"
#include "gui/widgets.h"
#include "headless_window.h"
#include "support/test_env.h"

namespace app {
namespace {

class ActionBarDraw : public HeadlessWindow {
 protected:
  void SetUp() override {
    HeadlessWindow::SetUp();
    services.start_output_job = [this](OutputJob j, JobLink) { jobs.push_back(std::move(j)); };
    new_state();
    state.config.dir = (env.root() / "out").string();
  }
  bool enabled(const char* label) {
    const ui::TraceItem* item = ui::find_in_trace(label);
    EXPECT_NE(item, nullptr) << label;
    return item && item->enabled;
  }

  testsupport::IsolatedEnv env;
  std::vector<OutputJob> jobs;
};

const char* const kJobButtons[] = {"💾 儲存 PDF", "另存到…", "🖼 PNG", "🖼 JPG",
                                   "🖨 列印到紙"};

TEST_F(ActionBarDraw, NoDocumentGreysTheJobButtonsOnly) {
  frame();
  frame();
  for (const char* b : kJobButtons) EXPECT_FALSE(enabled(b)) << b;
  EXPECT_TRUE(enabled("⚙ 設定"));
  EXPECT_TRUE(enabled("🕘 最近"));
  EXPECT_FALSE(enabled("📱 傳到手機"));
  // The right-hand group sits at the right edge, ⚙ outermost.
  EXPECT_GT(ui::find_in_trace("⚙ 設定")->min.x, ui::find_in_trace("🕘 最近")->max.x);
  EXPECT_GT(ui::find_in_trace("🕘 最近")->min.x, ui::find_in_trace("📱 傳到手機")->max.x);
  EXPECT_GT(ui::find_in_trace("⚙ 設定")->max.x, 1180);
  const ui::TraceItem* main = ui::find_in_trace("💾 儲存 PDF");
  EXPECT_GE(main->max.x - main->min.x, 140);
  EXPECT_GE(main->max.y - main->min.y, 36);
  EXPECT_GE(ui::find_in_trace("🖼 PNG")->max.y - ui::find_in_trace("🖼 PNG")->min.y, 36);
  EXPECT_GT(main->min.y, 820 - 60);  // the bar is at the bottom
}

// The window's first frame already places the bar whole inside the window,
// where every later frame keeps it: a click taken from that frame's
// rectangles lands on the button.
TEST_F(ActionBarDraw, FirstFrameLaysTheBarInsideTheWindow) {
  state.docs.documents.push_back({"報告", {{"/in/a.pdf", 0, 0}}, false});
  view = initial_view();
  frame();
  const ui::TraceItem first = *ui::find_in_trace("💾 儲存 PDF");
  EXPECT_LE(first.max.y, 820);
  EXPECT_GT(first.min.y, 820 - 60);
  frame();
  const ui::TraceItem* second = ui::find_in_trace("💾 儲存 PDF");
  EXPECT_EQ(first.min.y, second->min.y);
  EXPECT_EQ(first.max.y, second->max.y);
  // The bar's frame holds the whole row.
  const float bar_top = 820 - action_bar_height();
  EXPECT_LT(bar_top, first.min.y);
  EXPECT_GT(bar_top, 820 - 80);
}

TEST_F(ActionBarDraw, SaveClickStartsTheJobAndShowsTheBusyText) {
  state.docs.documents.push_back({"報告", {{"/in/a.pdf", 0, 0}, {"/in/a.pdf", 1, 0}}, false});
  state.status.push_success("已儲存 舊.pdf（1 KB）");
  frame();
  frame();
  for (const char* b : kJobButtons) {
    if (std::string(b) != "🖨 列印到紙") EXPECT_TRUE(enabled(b)) << b;
  }
  EXPECT_FALSE(enabled("🖨 列印到紙"));  // no printer chosen
  EXPECT_TRUE(ui::find_in_trace("已儲存 舊.pdf（1 KB）"));
  click("💾 儲存 PDF");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(std::get<SaveJob>(jobs[0]).documents.at(0).name, "報告");
  frame();
  EXPECT_TRUE(ui::find_in_trace("(spinner)"));
  EXPECT_TRUE(ui::find_in_trace("儲存中…"));
  // Spinner and busy text stand in the middle of the row, like the buttons' labels.
  auto middle = [](const char* label) {
    const ui::TraceItem* item = ui::find_in_trace(label);
    return item ? (item->min.y + item->max.y) / 2 : -100.0f;
  };
  EXPECT_NEAR(middle("儲存中…"), middle("💾 儲存 PDF"), 1.0f);
  EXPECT_NEAR(middle("(spinner)"), middle("💾 儲存 PDF"), 1.0f);
  for (const char* b : kJobButtons) EXPECT_FALSE(enabled(b)) << b;
  click("💾 儲存 PDF");
  EXPECT_EQ(jobs.size(), 1u);
}

TEST_F(ActionBarDraw, LongStatusMessageIsCutToFit) {
  std::string text;
  for (int i = 0; i < 80; ++i) text += "很長的訊息";
  state.status.push_failure(text);
  frame();
  frame();
  bool cut_seen = false;
  for (const auto& item : ui::frame_trace()) {
    if (item.text.size() > 3 && item.text.rfind("很長", 0) == 0) {
      cut_seen = item.text.size() < text.size() && item.text.substr(item.text.size() - 3) == "…";
      EXPECT_LT(item.max.x, ui::find_in_trace("📱 傳到手機")->min.x);
    }
  }
  EXPECT_TRUE(cut_seen);
}

}  // namespace
}  // namespace app
