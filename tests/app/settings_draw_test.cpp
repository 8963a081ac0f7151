// The settings page, the quick-save sets window and the recent outputs
// window drawn in a headless ImGui context (no window, no GL), found and
// clicked by their labels; recent.txt and presets.txt are real files in an
// isolated data folder.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_core.h"
#include "app/app_state.h"
#include "app/apply.h"
#include "app/options/options_state.h"
#include "app/printers/printers_state.h"
#include "app/recent/recent_state.h"
#include "app/services.h"
#include "app/settings/settings_state.h"
#include "app/window/floating_state.h"
#include "app/window/status_state.h"
#include "config/app_config.h"
#include "config/file_name_rules.h"
#include "config/quick_sets.h"
#include "config/recent_outputs.h"
#include "gui/fonts.h"
#include "gui/panels.h"
#include "gui/theme_style.h"
#include "gui/widgets.h"
#include "headless_window.h"
#include "support/test_env.h"
#include "util/data_folder.h"

namespace app {
namespace {

// Fixture that draws the windows in a 1220 by 1000 headless context, with the services these
// windows call replaced by lambdas that count, record or ignore their arguments. Each test
// therefore checks what a click asked for rather than what the desktop, cupsd or the agent did.
class WindowsDrawn : public HeadlessWindow {
 protected:
  WindowsDrawn() : HeadlessWindow(ImVec2(1220, 1000)) {}
  void SetUp() override {
    HeadlessWindow::SetUp();
    // Counting instead of writing lets tests assert how often a change was committed, for example
    // one save after a theme click and none while a field is still being typed.
    sv.save_config = [this](const config::AppConfig&) { ++config_saves; };
    // Quick sets use the real load and save, so a test can read the saved list back with
    // config::load_quick_sets, as the sets test does after deleting.
    sv.load_quick_sets = [] { return config::load_quick_sets(); };
    sv.save_quick_sets = [](const std::vector<config::QuickSet>& q) { config::save_quick_sets(q); };
    sv.office_status_text = [] {
      return std::string("轉檔使用：LibreOffice（複雜排版可能與 Office 不同）");
    };
    sv.context_menu_kinds = [] { return std::vector<std::string>{"docx", "doc"}; };
    // Requests are only collected and the JobLink is dropped, so nothing ever answers. This is why
    // the sets test clears status.busy_text by hand before it can click 刪除.
    sv.start_printer_setup = [this](PrinterSetupRequest r, JobLink) { setups.push_back(r); };
    sv.apply_theme = [this](uint8_t i) { themes.push_back(i); };
    sv.start_phone_share = [this](std::vector<fs::path> p, JobLink) { shares.push_back(p); };
    sv.shell_open = [](const fs::path&, JobLink) {};
    sv.reveal_file = [](const fs::path&) {};
    sv.set_autostart = [](bool) {};
    sv.agent_running = [] { return true; };
    sv.start_agent_process = [] {};
    start();
  }

  // Rebuilding the state picks up sets saved before the call, as in the grid test. Readiness is
  // then forced to kMissing so pages draw as if probed, unless a test sets it itself.
  void start() {
    new_state();
    state.printers.readiness = PrinterReadiness::kMissing;
  }

  // Floating windows size themselves on their second frame.
  void frames() {
    frame();
    frame();
    // The third frame draws with the size settled on the second, so finds after frames() see the
    // final positions.
    frame();
  }

  testsupport::IsolatedEnv env;
  Services& sv = services;
  int config_saves = 0;
  std::vector<PrinterSetupRequest> setups;
  std::vector<uint8_t> themes;
  std::vector<std::vector<fs::path>> shares;
};

// With readiness kUnknown, only install is offered and no printer rows are drawn. Each theme
// swatch must measure 92 by 30 pixels, within half a pixel.
TEST_F(WindowsDrawn, SettingsBeforeTheProbeOffersOnlyInstall) {
  state.printers.readiness = PrinterReadiness::kUnknown;
  state.floating.settings_open = true;
  frames();
  EXPECT_TRUE(find("未安裝"));
  ASSERT_TRUE(find("全部安裝"));
  EXPECT_TRUE(find("全部安裝")->enabled);
  EXPECT_FALSE(find("全部移除"));
  EXPECT_FALSE(find("Quorvel PDF"));
  for (const char* name : {"深色", "米色", "淺藍", "淺灰"}) {
    const ui::TraceItem* sw = find(name);
    ASSERT_TRUE(sw) << name;
    EXPECT_NEAR(sw->max.x - sw->min.x, 92, 0.5);
    EXPECT_NEAR(sw->max.y - sw->min.y, 30, 0.5);
  }
  EXPECT_TRUE(find("🗂 快存組合…（目前 0 組）"));
  EXPECT_TRUE(find("轉檔使用：LibreOffice（複雜排版可能與 Office 不同）"));
  EXPECT_TRUE(find("使用 PDFium（BSD）、qpdf（Apache 2.0）"));
  // With no sets the button still opens the sets window.
  click("🗂 快存組合…（目前 0 組）");
  EXPECT_TRUE(state.floating.sets_open);
}

TEST_F(WindowsDrawn, SettingsGridWithAMissingSetPrinter) {
  // Set 甲 uses port 19163, which is not among own_printers, so its row reads 已移除 and has no
  // button.
  config::save_quick_sets({config::QuickSet{19163, "甲", "/tmp", "{名稱}", {}}});
  start();
  state.printers.readiness = PrinterReadiness::kReady;
  state.printers.any_own_printer = true;
  state.printers.own_printers = {{"Quorvel PDF", "ZEDID_19161"},
                                 {"Quorvel PDF-快存", "ZEDID_19162"}};
  state.floating.settings_open = true;
  frames();
  EXPECT_TRUE(find("✔ 已安裝"));
  EXPECT_FALSE(find("全部安裝"));
  EXPECT_TRUE(find("全部移除"));
  EXPECT_TRUE(find("Quorvel PDF-甲"));
  EXPECT_TRUE(find("已移除"));
  EXPECT_EQ(count("移除"), 2u);  // the base rows; the missing set's cell is empty
  EXPECT_EQ(count("加回"), 0u);
  // Texts beside buttons stand on the buttons' text line.
  auto middle = [](const ui::TraceItem* item) {
    return item ? (item->min.y + item->max.y) / 2 : -100.0f;
  };
  EXPECT_NEAR(middle(find("✔ 已安裝")), middle(find("全部移除")), 1.0f);
  EXPECT_NEAR(middle(find("Quorvel PDF")), middle(find("移除", 0)), 1.0f);
  EXPECT_NEAR(middle(find("✔")), middle(find("移除", 0)), 1.0f);

  click("移除", 1);  // "Quorvel PDF-快存"
  // Switching off 19162 records it in base_off and sends one set-up. Its arguments carry the set
  // as "19163:甲" and the switched-off base printer as "off:19162".
  EXPECT_EQ(state.config.base_off, std::vector<uint16_t>{19162});
  ASSERT_EQ(setups.size(), 1u);
  EXPECT_EQ(setups[0].extra_args, (std::vector<std::string>{"19163:甲", "off:19162"}));
  // After the request the page is busy: the row buttons and both bulk buttons are disabled.
  // Clicking the disabled 移除 adds no second request.
  frame();
  EXPECT_FALSE(find("移除", 0)->enabled);
  EXPECT_FALSE(find("全部移除")->enabled);
  EXPECT_FALSE(find("全部安裝")->enabled);  // shown again: a base printer is off
  click("移除", 0);
  EXPECT_EQ(setups.size(), 1u);
}

TEST_F(WindowsDrawn, ThemeSwatchClick) {
  state.floating.settings_open = true;
  // Theme 3 is the current one, so clicking its swatch 淺灰 applies nothing. 深色 is index 0: it is
  // applied once, stored in the config and saved once.
  state.config.theme = 3;
  frames();
  click("淺灰");
  EXPECT_TRUE(themes.empty());
  click("深色");
  EXPECT_EQ(themes, std::vector<uint8_t>{0});
  EXPECT_EQ(state.config.theme, 0);
  EXPECT_EQ(config_saves, 1);
}

TEST_F(WindowsDrawn, RulePreviewTakesNoNumber) {
  (void)config::expand_file_name_rule("{序號}", "x", true);  // today's first number is used
  // The call above used today's first number, so the preview should show 002. seq.txt must be
  // byte-for-byte unchanged after two rounds of frames, which shows drawing the preview consumes
  // no number.
  const fs::path seq = util::data_folder().path / "seq.txt";
  ASSERT_TRUE(fs::exists(seq));
  const std::string before = testsupport::read_file(seq);
  state.config.rule = "{名稱}-{序號}";
  state.floating.settings_open = true;
  frames();
  frames();
  EXPECT_TRUE(find("可用 {名稱} {日期} {時間} {序號} {電腦} {使用者}　→　報價單-002"));
  EXPECT_EQ(testsupport::read_file(seq), before);
}

TEST_F(WindowsDrawn, WatchFieldTypingCommitsWhenFocusLeaves) {
  testsupport::TempDir dir;
  state.floating.settings_open = true;
  frames();
  // Typed text stays in watch_in_draft over two frames, with no save and an empty watch_in. It is
  // committed only when focus moves to 方向; then it is saved once and the draft is cleared.
  click("##watch_in");
  ImGui::GetIO().AddInputCharactersUTF8(dir.path().c_str());
  frame();
  frame();
  EXPECT_EQ(config_saves, 0);
  EXPECT_TRUE(state.config.watch_in.empty());
  EXPECT_EQ(state.settings.watch_in_draft, dir.path().string());
  click("方向");  // the focus leaves the field
  EXPECT_EQ(state.config.watch_in, dir.path().string());
  EXPECT_FALSE(state.settings.watch_in_draft);
  EXPECT_EQ(config_saves, 1);
  EXPECT_TRUE(find("↗"));
}

TEST_F(WindowsDrawn, WatchValidationLine) {
  testsupport::TempDir dir;
  state.config.watch_on = true;
  state.config.watch_in = dir.path().string();
  // An output that differs from the input only by a trailing slash still counts as the same
  // folder. A relative "out" asks for an output folder, and the line disappears once watching is
  // off.
  state.config.watch_out = dir.path().string() + "/";
  state.floating.settings_open = true;
  frames();
  EXPECT_TRUE(find("來源與輸出不能是同一個資料夾"));
  state.config.watch_out = "out";
  frame();
  EXPECT_TRUE(find("請選擇輸出資料夾"));
  state.config.watch_on = false;
  frame();
  EXPECT_FALSE(find("請選擇輸出資料夾"));
}

TEST_F(WindowsDrawn, OfficeKindsLine) {
  state.floating.settings_open = true;
  state.printers.context_menu_on = true;
  frames();
  EXPECT_TRUE(find("只在有程式能轉的檔案類型顯示"));
  EXPECT_TRUE(find("在檔案管理員按右鍵，要從「用其他應用程式開啟」裡找"));
  // With nine kinds offered the kinds line is gone. With none offered, the page says neither
  // Office nor LibreOffice is present and the context menu is hidden.
  state.settings.office->offered.assign(9, "x");
  frame();
  EXPECT_FALSE(find("只在有程式能轉的檔案類型顯示"));
  state.settings.office->offered.clear();
  frame();
  EXPECT_TRUE(find("這台沒有 Office 也沒有 LibreOffice，右鍵選單先隱藏；裝好後重開本程式就會出現"));
}

TEST_F(WindowsDrawn, QuickSetsWindowEmptyAndNameMessages) {
  state.floating.sets_open = true;
  frames();
  EXPECT_TRUE(find("還沒有任何快存組合"));
  EXPECT_FALSE(find("🔧 更新印表機（需要管理員同意）"));
  EXPECT_FALSE(find("➕ 新增")->enabled);
  EXPECT_FALSE(find("請輸入名稱"));  // empty field: no message

  struct Row {
    const char* name;
    const char* message;
  };
  // Rows in order: 21 characters is one over the limit, a comma is forbidden, 快存 duplicates the
  // base quick-save name, and blanks alone count as empty. Unlike the truly empty field, blanks
  // alone do show 請輸入名稱.
  const Row rows[] = {
      {"一二三四五六七八九十一二三四五六七八九十一", "名稱最多 20 個字"},
      {"a,b", "名稱不能有 \\ , ! \" : /"},
      {"快存", "已經有這個名稱"},
      {"   ", "請輸入名稱"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    state.options.new_set_name = r.name;
    frame();
    EXPECT_TRUE(find(r.message));
    EXPECT_FALSE(find("➕ 新增")->enabled);
  }
  state.options.new_set_name = "加浮水印";
  frame();
  EXPECT_TRUE(find("➕ 新增")->enabled);
  click("➕ 新增");
  // The first added set takes port 19163 and sends one set-up request. Its row then appears as not
  // yet installed and with no effect.
  ASSERT_EQ(state.options.quick_sets.size(), 1u);
  EXPECT_EQ(state.options.quick_sets[0].port, 19163);
  EXPECT_EQ(setups.size(), 1u);
  frame();
  EXPECT_TRUE(find("Quorvel PDF-加浮水印"));
  EXPECT_TRUE(find("尚未安裝"));
  EXPECT_TRUE(find("不加任何效果"));
  EXPECT_TRUE(find("🔧 更新印表機（需要管理員同意）"));
  // Busy: delete, add and update are disabled.
  EXPECT_FALSE(find("刪除")->enabled);
  EXPECT_FALSE(find("🔧 更新印表機（需要管理員同意）")->enabled);
  state.status.busy_text.reset();
  frames();
  // Deleting empties both the in-memory list and the saved sets, and sends a second set-up request
  // to remove the queue.
  click("刪除");
  EXPECT_TRUE(state.options.quick_sets.empty());
  EXPECT_TRUE(config::load_quick_sets().empty());
  EXPECT_EQ(setups.size(), 2u);
}

TEST_F(WindowsDrawn, RecentWindowRows) {
  state.floating.recent_open = true;
  frames();
  EXPECT_TRUE(find("沒有紀錄"));
  EXPECT_FALSE(find("🧹 清空紀錄"));

  // There are 35 files plus one later removed, so 36 records. With the newest first, the 20 rows
  // are the gone file and then f34 down to f16, so f14 is not drawn.
  const fs::path out = env.root() / "out";
  std::vector<fs::path> files;
  for (int i = 0; i < 35; ++i) {
    files.push_back(out / ("f" + std::to_string(i) + ".pdf"));
    testsupport::write_file(files.back(), "%PDF");
  }
  config::add_recent_outputs(files);  // the last given is the newest
  const fs::path gone = out / "報價單.pdf";
  testsupport::write_file(gone, "%PDF");
  config::add_recent_outputs({gone});
  fs::remove(gone);
  frame();  // read again in the next frame
  frame();
  EXPECT_FALSE(find("沒有紀錄"));
  EXPECT_TRUE(find("共 36 筆（顯示最近 20 筆）"));
  EXPECT_EQ(count("✖"), 20u);
  EXPECT_TRUE(find("報價單.pdf（已不在）"));
  // The newest first: the deleted one, then f34.
  EXPECT_FALSE(find("開啟", 0)->enabled);
  EXPECT_FALSE(find("位置", 0)->enabled);
  EXPECT_FALSE(find("📱", 0)->enabled);
  EXPECT_TRUE(find("✖", 0)->enabled);
  EXPECT_TRUE(find("f34.pdf"));
  EXPECT_FALSE(find("f14.pdf"));
  // Right to left: 開啟 位置 📱 ✖.
  EXPECT_LT(find("開啟", 1)->min.x, find("位置", 1)->min.x);
  EXPECT_LT(find("位置", 1)->min.x, find("📱", 1)->min.x);
  EXPECT_LT(find("📱", 1)->min.x, find("✖", 1)->min.x);

  frames();
  // Sharing row 1 sends files[34] alone and keeps it as share_request.
  click("📱", 1);
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_EQ(shares[0], std::vector<fs::path>{files[34]});
  EXPECT_EQ(state.recent.share_request, files[34]);

  // ✖ drops only the record, taking the count from 36 to 35. Clearing everything afterwards leaves
  // the files on disk, as files[0] shows.
  click("✖", 0);
  frame();
  EXPECT_FALSE(find("報價單.pdf（已不在）"));
  EXPECT_TRUE(find("共 35 筆（顯示最近 20 筆）"));

  click("🧹 清空紀錄");
  frame();
  EXPECT_TRUE(find("沒有紀錄"));
  EXPECT_EQ(state.status.messages.back().message, "最近輸出紀錄已清空（檔案都還在）");
  EXPECT_TRUE(fs::exists(files[0]));
}

// A window that sizes itself to its content keeps its size from frame to
// frame: nothing in it pushes its own right edge further out.
TEST_F(WindowsDrawn, FloatingWindowsKeepTheirSizeFrameAfterFrame) {
  const fs::path kept = env.root() / "out" / "kept.pdf";
  testsupport::write_file(kept, "%PDF");
  config::add_recent_outputs({kept});
  state.floating.settings_open = true;
  state.floating.sets_open = true;
  state.floating.recent_open = true;
  frames();
  // Each of these texts sits at the right edge of one of the three windows. At least two must be
  // found for the check to mean anything.
  const char* far_right[] = {"🧹 清空紀錄", "✖", "全部安裝",
                             "🔧 更新印表機（需要管理員同意）"};
  std::vector<std::pair<std::string, float>> before;
  for (const char* text : far_right) {
    if (const ui::TraceItem* item = find(text)) before.push_back({text, item->max.x});
  }
  ASSERT_GE(before.size(), 2u);
  for (int i = 0; i < 20; ++i) frame();
  for (const auto& [text, x] : before) {
    ASSERT_TRUE(find(text)) << text;
    // The comparison is exact, not approximate: any growth of a window over 20 frames shifts these
    // right edges.
    EXPECT_EQ(find(text)->max.x, x) << text;
  }
}

}  // namespace
}  // namespace app
