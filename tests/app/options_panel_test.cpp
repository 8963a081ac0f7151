// The output-options panel in a headless ImGui context: widgets found by
// label (fields by their "##" id), values checked in AppState and in the
// config.txt that a counting save_config writes.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_core.h"
#include "app/app_state.h"
#include "app/apply.h"
#include "app/dialog_request.h"
#include "app/dialog_service.h"
#include "app/documents/documents_state.h"
#include "app/intent.h"
#include "app/options/option_files.h"
#include "app/options/options_sections.h"
#include "app/options/options_state.h"
#include "app/output/output_state.h"
#include "app/page_view/page_view_state.h"
#include "app/printers/printers_state.h"
#include "app/services.h"
#include "app/ui_event.h"
#include "app/window/status_state.h"
#include "config/app_config.h"
#include "config/output_options.h"
#include "config/shared_types.h"
#include "gui/fonts.h"
#include "gui/panels.h"
#include "gui/pictographs.h"
#include "gui/text_input.h"
#include "gui/theme_style.h"
#include "gui/widgets.h"
#include "headless_window.h"
#include "support/test_env.h"

namespace app {
namespace {

TEST(SectionMarker, TrimRemovesOnlyTrailingMarkers) {
  const std::string m(kSectionMarker);
  struct Case {
    std::string in, out;
  } cases[] = {
      {"頁碼" + m + m, "頁碼"},
      {"頁碼" + m, "頁碼"},
      {"頁碼", "頁碼"},
      {"", ""},
      {"頁●碼", "頁●碼"},
      {"頁碼●", "頁碼●"},
      {m, ""},
      {"頁" + m + "碼", "頁" + m + "碼"},
  };
  // Only whole markers at the end are stripped, repeated ones included. A ● on its own is not the
  // marker, and a marker in the middle stays.
  for (const auto& c : cases) {
    std::string_view got = trim_section_marker(c.in);
    EXPECT_EQ(got, c.out) << c.in;
    // The result must point into c.in itself, not into a copy.
    EXPECT_EQ(got.data(), c.in.data());  // a view of the input
  }
}

TEST(SectionMarker, MarkedAndOpenAtFirst) {
  config::AppConfig c = config::default_app_config();
  // With the default config, no section is marked.
  for (size_t i = 0; i < kSectionCount; ++i) EXPECT_FALSE(section_marked(i, c)) << i;
  c.split = 2;
  c.options.nobg = true;
  c.options.no_copy = true;
  // split = 2, nobg and no_copy mark sections 1, 3 and 10.
  EXPECT_TRUE(section_marked(1, c));
  EXPECT_TRUE(section_marked(3, c));
  EXPECT_TRUE(section_marked(10, c));
  EXPECT_EQ(section_header_text("浮水印", true), "浮水印　●");
  EXPECT_EQ(section_header_text("浮水印", false), "浮水印");
  // Sections 0 and 2 open at first either way. Section 4 opens only when the second argument is
  // true, and sections 11 to 13 never do.
  EXPECT_TRUE(section_open_at_first(0, false));
  EXPECT_TRUE(section_open_at_first(2, false));
  EXPECT_FALSE(section_open_at_first(4, false));
  EXPECT_TRUE(section_open_at_first(4, true));
  for (size_t i : {11, 12, 13}) EXPECT_FALSE(section_open_at_first(i, true)) << i;
}

TEST(OptionFiles, ProblemsAreFoundWhenChosen) {
  testsupport::TempDir dir;
  const fs::path png = dir.path() / "s.png", pdf = dir.path() / "l.pdf", txt = dir.path() / "x.png";
  // The 8-byte PNG signature plus zero padding is enough to pass for a stamp.
  testsupport::write_file(png, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(20, '\0'));
  testsupport::write_file(pdf, "%PDF-1.4\n%%EOF\n");
  testsupport::write_file(txt, "hello");
  EXPECT_FALSE(option_file_problem(OptionFile::kStamp, png));
  EXPECT_FALSE(option_file_problem(OptionFile::kLetterhead, png));
  EXPECT_FALSE(option_file_problem(OptionFile::kLetterhead, pdf));
  // A stamp must be PNG or JPG, while a letterhead may also be a PDF. x.png fails on its content,
  // whatever its name says.
  EXPECT_EQ(option_file_problem(OptionFile::kStamp, pdf), "「l.pdf」不是 PNG 或 JPG 圖片");
  EXPECT_EQ(option_file_problem(OptionFile::kStamp, txt), "「x.png」不是 PNG 或 JPG 圖片");
  EXPECT_EQ(option_file_problem(OptionFile::kLetterhead, txt), "「x.png」不是 PDF、PNG 或 JPG 檔");
  EXPECT_EQ(option_file_problem(OptionFile::kStamp, dir.path() / "gone.png"),
            "無法讀取「gone.png」");
  // A folder is reported as unreadable, named by the last part of its path.
  EXPECT_EQ(option_file_problem(OptionFile::kStamp, dir.path()),
            "無法讀取「" + dir.path().filename().string() + "」");
}

class OptionsPanel : public HeadlessWindow {
 protected:
  OptionsPanel()
      : HeadlessWindow(ImVec2(1220, 2400)) {}  // tall: every section fits without scrolling
  void SetUp() override {
    HeadlessWindow::SetUp();
    // load_config returns start_config when new_state runs, so a case changes start_config before
    // calling start().
    services.load_config = [this] { return start_config; };
    // Each call is counted and also really written, so config_txt() can read the result back from
    // the isolated data folder.
    services.save_config = [this](const config::AppConfig& c) {
      ++writes;
      config::save_config(c);
    };
    services.office_status_text = [] { return std::string(); };
    services.open_dialog = [this](DialogRequest r, JobLink) { dialogs.push_back(std::move(r)); };
    services.show_in_file_manager = [this](const fs::path& p) { shown.push_back(p); };
    start_config = config::default_app_config();
    start_config.dir = "/home/u/文件";
  }

  void start() {
    new_state();
    // writes is reset after new_state, so only writes from later actions count. The frame then
    // fills the trace that find reads.
    writes = 0;
    frame();
  }

  // An int, so EXPECT_EQ can compare it with plain literals.
  static int count(std::string_view text) { return int(HeadlessWindow::count(text)); }

  // Clicks a field (ctrl+click turns a numeric field into a text field) and
  // types into it; the frame after the typing.
  Intents type(std::string_view id, std::string_view text, bool numeric = false) {
    // The characters are queued after the click's three frames, and the next frame lets the
    // now-active field take them.
    click(id, 0, numeric);
    ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
    Intents out = frame(ImVec2(-1, -1));
    return out;
  }
  // Ends the editing of the active field (a click on empty space).
  void leave() {
    // The point (5, 2390) lies near the bottom of the 2400-pixel-tall display, away from every
    // widget.
    frame(ImVec2(5, 2390), false);
    frame(ImVec2(5, 2390), true);
    frame(ImVec2(5, 2390), false);
  }

  void open_section(std::string_view title) {
    frame();
    // The fresh frame makes the trace show the headers as they are now, before looking for the
    // title.
    if (find(title) == nullptr) {
      ADD_FAILURE() << "no header " << title;
      return;
    }
    click(title);
  }

  std::string config_txt() { return testsupport::read_file(env.data() / "config.txt"); }

  testsupport::IsolatedEnv env;
  config::AppConfig start_config;
  int writes = 0;
  std::vector<DialogRequest> dialogs;
  std::vector<fs::path> shown;
};

TEST_F(OptionsPanel, RadioWritesOnceOnlyWhenTheValueChanges) {
  // nup = 3 matches no radio button, so the first click is a real change.
  start_config.options.nup = 3;  // no button carries it
  start();
  click("2");
  EXPECT_EQ(state.config.options.nup, 2);
  EXPECT_EQ(writes, 1);
  EXPECT_NE(config_txt().find("nup=2\n"), std::string::npos);
  click("2");  // already selected: no change, no write
  EXPECT_EQ(writes, 1);
  Intents i = click("全部橫式");
  EXPECT_EQ(state.config.options.orient, 2);
  EXPECT_EQ(writes, 2);
  EXPECT_TRUE(i.has<EditOptions>());
  // Two clicks on the same option: the first changes orient and writes, the second changes
  // nothing, which makes three writes in all.
  click("照原稿");
  click("照原稿");
  EXPECT_EQ(writes, 3);
}

TEST_F(OptionsPanel, FolderFieldAndAfterSaveWaitForTheNextWrite) {
  start();
  open_section("灰階／省墨");
  // The typed "x" is added to the end of the start folder. leave() then ends the edit.
  type("##dir", "x");
  leave();
  // This option sets after to 2. Neither it nor the folder edit is written until the grayscale
  // click writes all three values.
  click("開資料夾");
  EXPECT_EQ(state.config.dir, "/home/u/文件x");
  EXPECT_EQ(state.config.after, 2);
  EXPECT_EQ(writes, 0);
  click("轉成灰階");
  EXPECT_EQ(writes, 1);
  std::string txt = config_txt();
  EXPECT_NE(txt.find("dir=/home/u/文件x\n"), std::string::npos);
  EXPECT_NE(txt.find("after=2\n"), std::string::npos);
  EXPECT_NE(txt.find("gray=1\n"), std::string::npos);
}

TEST_F(OptionsPanel, FolderPickerWritesAtOnceAndCancelWritesNothing) {
  start();
  click("📁 選擇");
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, DialogKind::kChooseFolder);
  EXPECT_EQ(dialogs[0].start, fs::path("/home/u/文件"));
  // An empty path list, as from a cancelled dialog, leaves dir as it was and writes nothing.
  apply_event(state, services, DialogResult{DialogPurpose::kChooseFolder, {}, ""});
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(state.config.dir, "/home/u/文件");
  click("📁 選擇");
  apply_event(state, services, DialogResult{DialogPurpose::kChooseFolder, {"/srv/out"}, ""});
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(state.config.dir, "/srv/out");
  EXPECT_NE(config_txt().find("dir=/srv/out\n"), std::string::npos);
}

TEST_F(OptionsPanel, OpenFolderHandsOnlyAnAbsoluteFolder) {
  start();
  click("↗ 開啟");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], fs::path("/home/u/文件"));
  // Neither a relative folder nor an empty one is handed on, so shown still holds only the first
  // entry.
  state.config.dir = "relative/dir";
  click("↗ 開啟");
  state.config.dir = "";
  click("↗ 開啟");
  EXPECT_EQ(shown.size(), 1u);
}

TEST_F(OptionsPanel, MarkersAndFirstOpenStates) {
  start_config.split = 1;
  start_config.options.gray = true;
  start();
  // A marked section carries the marker and starts open. The range and quality options belong to a
  // section that opens without any marker.
  EXPECT_TRUE(find("拆分成多個檔　●"));
  EXPECT_TRUE(find("灰階／省墨　●"));
  EXPECT_TRUE(find("不拆"));      // split body open
  EXPECT_TRUE(find("轉成灰階"));  // gray body open
  EXPECT_TRUE(find("範圍") && find("原畫質"));
  EXPECT_FALSE(find("雙面"));  // print, images, Excel start closed
  EXPECT_FALSE(find("解析度"));
  EXPECT_FALSE(find("目前工作表"));
  EXPECT_FALSE(find("紅色（不勾＝灰色）"));

  open_section("浮水印");
  EXPECT_TRUE(find("紅色（不勾＝灰色）"));
  // Turning the watermark on marks its header on the next frame, but config.txt is not written.
  click("加上");
  EXPECT_TRUE(state.config.options.wm_on);
  EXPECT_EQ(writes, 0);  // watermark edits wait for the next write
  frame();
  EXPECT_TRUE(find("浮水印　●"));
  EXPECT_TRUE(find("紅色（不勾＝灰色）"));  // still open
  click("加上");                            // off again: text and numbers stay
  EXPECT_FALSE(state.config.options.wm_on);
  EXPECT_EQ(state.config.options.wm_text, "機密文件");
  frame();
  EXPECT_TRUE(find("浮水印"));
  EXPECT_TRUE(find("紅色（不勾＝灰色）"));
}

TEST_F(OptionsPanel, CharactersAboveU16KeepThroughAnEdit) {
  // ImGui holds 16-bit characters: an emoji must survive an edit of the
  // field, not come back as U+FFFD.
  start_config.options.wm_text = "😀機🔥OK";
  start();
  open_section("浮水印");
  // Typing into a field that already holds emoji: after the edit, the characters above U+FFFF must
  // come back unchanged.
  type("##wm_text", "!");
  leave();
  const std::string& wm = state.config.options.wm_text;
  EXPECT_NE(wm.find("😀"), std::string::npos) << wm;
  EXPECT_NE(wm.find("🔥"), std::string::npos) << wm;
  EXPECT_NE(wm.find("!"), std::string::npos) << wm;
  EXPECT_EQ(wm.find("\xEF\xBF\xBD"), std::string::npos) << wm;
  // The byte length must equal the start text plus one "!", so nothing was added or replaced.
  EXPECT_EQ(wm.size(), std::string("😀機🔥OK!").size());
}

TEST_F(OptionsPanel, TypedCharactersAboveU16AreSavedAsTyped) {
  // GLFW hands each typed character alone; the field must keep 😀 and 🔥,
  // and drop the variation selector as the labels do. Typed right after the
  // click, in the same batch of events: the field takes them once active.
  start_config.options.wm_text = "";
  start();
  open_section("浮水印");
  const ui::TraceItem* field = find("##wm_text");
  ASSERT_TRUE(field);
  const ImVec2 at = centre(*field);
  frame(at, false);
  // The characters are queued before the press frame. 0xFE0F is dropped, and the rest are kept in
  // order.
  for (char32_t cp : {U'A', U'😀', U'機', U'🔥', char32_t(0xFE0F), U'B'}) add_typed_character(cp);
  frame(at, true);
  frame(at, false);
  frame(at, false);
  leave();
  EXPECT_EQ(state.config.options.wm_text, "A😀機🔥B");
}

TEST_F(OptionsPanel, PastedCharactersAboveU16AreSavedAsPasted) {
  // The clipboard text as the paste hook hands it to ImGui: stand-ins that
  // its paste must keep and the field must turn back.
  start_config.options.wm_text = "";
  start();
  open_section("浮水印");
  click("##wm_text");
  ImGui::SetClipboardText(map_pictographs("😀機🔥").c_str());
  ImGuiIO& io = ImGui::GetIO();
  // This is ImGui's key-map input. ImGuiKey_V maps to index 'V', so with KeyCtrl and KeysDown['V']
  // set, the next frame sees ctrl+V.
  io.KeyMap[ImGuiKey_V] = 'V';
  io.KeyCtrl = true;
  io.KeysDown['V'] = true;
  frame();
  io.KeysDown['V'] = false;
  io.KeyCtrl = false;
  leave();
  EXPECT_EQ(state.config.options.wm_text, "😀機🔥");
}

TEST_F(OptionsPanel, FileNameRowOnlyWithADocumentAndAnEditClearsExported) {
  start();
  ASSERT_TRUE(find("存到"));
  EXPECT_FALSE(find("檔名"));
  EXPECT_FALSE(find("##output_name"));
  // A document whose title is used as the start of the output name, with one page reference.
  state.docs.documents.push_back({"報價單", {{"/in/a.pdf", 0, 0}}, true});
  frame();
  ASSERT_TRUE(find("檔名"));
  type("##output_name", "/2");
  EXPECT_EQ(state.docs.documents[0].output_name, "報價單/2");  // as typed, not cleaned
  // Any edit of the name clears exported and writes no settings.
  EXPECT_FALSE(state.docs.documents[0].exported);
  EXPECT_EQ(writes, 0);
}

TEST_F(OptionsPanel, SplitFieldsFollowTheChoiceInTheSameFrame) {
  start_config.split_n = 7;
  start_config.split_ranges = "1-3";
  start();
  open_section("拆分成多個檔");
  // Both fields are disabled until a split mode that needs one of them is chosen.
  EXPECT_FALSE(find("##split_n")->enabled);
  EXPECT_FALSE(find("##split_ranges")->enabled);
  const ui::TraceItem* r = find("依範圍");
  ImVec2 c = centre(*r);
  frame(c, false);
  frame(c, true);
  frame(c, false);  // the release frame: chosen and already enabled
  EXPECT_TRUE(find("##split_ranges")->enabled);
  EXPECT_FALSE(find("##split_n")->enabled);
  EXPECT_EQ(state.config.split, 2);
  EXPECT_EQ(writes, 1);
  EXPECT_NE(config_txt().find("split=2\n"), std::string::npos);
  // split_n keeps the 7 from the start config, even though its field is disabled.
  EXPECT_EQ(state.config.split_n, 7u);

  type("##split_ranges", ", 4-");  // every frame with a change writes
  EXPECT_EQ(state.config.split_ranges, "1-3, 4-");
  EXPECT_EQ(writes, 2);
  leave();
  type("##page_range", "2-3");  // the page range never writes
  EXPECT_EQ(state.config.options.page_range, "2-3");
  EXPECT_EQ(writes, 2);
  leave();

  click("每");
  type("##split_n", "20000", true);
  // 20000 is clamped to 9999 while it is typed.
  EXPECT_EQ(state.config.split_n, 9999u);
  leave();
  type("##split_n", "3", true);
  leave();
  EXPECT_EQ(state.config.split_n, 3u);
  // Dragging far to the left stops at 1.
  const ui::TraceItem* n = find("##split_n");
  ImVec2 p = centre(*n);
  frame(p, false);
  frame(p, true);
  // Twenty steps of 40 px drag 800 px to the left, and the value stops at 1.
  for (int i = 1; i <= 20; ++i) frame(ImVec2(p.x - 40.0f * i, p.y), true);
  frame(ImVec2(p.x - 800, p.y), false);
  EXPECT_EQ(state.config.split_n, 1u);
}

TEST_F(OptionsPanel, NumericFieldsKeepTheirRanges) {
  start_config.options.wm_on = true;
  start_config.options.stamp_on = true;
  start_config.options.crop_on = true;
  start_config.options.hf_on = true;
  start();
  struct Case {
    const char* id;
    const char* typed;
    // A pointer to member lets one table check every float field. The four switches are on before
    // start, so their fields are drawn without opening any section.
    float config::OutputOptions::*field;
    float expected;
  } cases[] = {
      {"##wm_size", "500", &config::OutputOptions::wm_size, 300},
      {"##wm_size", "2", &config::OutputOptions::wm_size, 6},
      {"##wm_angle", "-180", &config::OutputOptions::wm_angle, -180},
      {"##wm_angle", "720", &config::OutputOptions::wm_angle, 180},
      {"##wm_alpha", "0", &config::OutputOptions::wm_alpha, 1},
      {"##hf_size", "40", &config::OutputOptions::hf_size, 30},
      {"##stamp_mm", "0", &config::OutputOptions::stamp_mm, 1},
      {"##stamp_x", "-12", &config::OutputOptions::stamp_x, -12},
      {"##stamp_y", "-3.5", &config::OutputOptions::stamp_y, -3.5f},
      {"##crop_w", "0", &config::OutputOptions::crop_w, 1},
      {"##crop_h", "3000", &config::OutputOptions::crop_h, 2000},
      {"##crop_l", "0", &config::OutputOptions::crop_l, 0},
      {"##crop_t", "-4", &config::OutputOptions::crop_t, 0},
  };
  // Typed values are clamped to each field's range. wm_size goes 500→300 and 2→6, wm_angle
  // 720→180, wm_alpha and stamp_mm 0→1, hf_size 40→30, crop_w 0→1, crop_h 3000→2000 and crop_t
  // -4→0. The stamp offsets keep negative values.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.typed);
    type(c.id, c.typed, true);
    leave();
    EXPECT_FLOAT_EQ(state.config.options.*c.field, c.expected);
  }
  EXPECT_EQ(writes, 0);  // none of these writes config.txt by itself
}

TEST_F(OptionsPanel, HeaderFieldHintAndLegend) {
  start_config.options.hf_on = true;
  start_config.options.head = "";
  start();
  const std::string legend = "{名稱} {日期} {時間} {頁} {總}";
  EXPECT_EQ(count(legend), 1);  // the small label after 字級
  const ui::TraceItem* head = find("##head");
  ASSERT_TRUE(head);
  // The first frame moves the mouse onto the field, and the second shows its hover text. That puts
  // the legend in the trace a second time.
  frame(centre(*head));
  frame(centre(*head));
  EXPECT_EQ(count(legend), 2);  // and the hover text
}

TEST_F(OptionsPanel, HoverTexts) {
  start_config.options.num_on = true;
  start_config.options.gray = true;
  start();
  struct Case {
    const char* widget;
    const char* hover;
  } cases[] = {
      {"全部直式", "方向不對的頁轉 90 度；存 PDF 和列印到紙都照這個"},
      {"方向", "方向不對的頁轉 90 度；存 PDF 和列印到紙都照這個"},  // the whole row
      {"多份合併時，用檔名自動建立書籤", "打開 PDF 時左邊會有每份文件的目錄，點了就跳到那份"},
      {"去掉大片底色", "整頁或大區塊的色塊（深色背景、整片網底）改成白色，印出來省墨"},
      {"##num_fmt", "{頁}＝第幾頁，{總}＝總頁數"},
  };
  // Hovering the row label ("方向") shows the same text as hovering its radio button.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.widget);
    // A frame with the mouse away first clears the hover text left by the previous case.
    frame();
    EXPECT_FALSE(find(c.hover));
    const ui::TraceItem* w = find(c.widget);
    ASSERT_TRUE(w);
    frame(centre(*w));
    frame(centre(*w));
    EXPECT_TRUE(find(c.hover));
  }
}

TEST_F(OptionsPanel, IdleFramesChangeAndWriteNothing) {
  start_config.options.wm_on = true;
  start_config.options.wm_angle = 720;  // outside its range: shown as stored
  start_config.split_n = 0;
  start();
  // An idle frame neither clamps an out-of-range value nor writes it.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(frame().has<EditOptions>());
  EXPECT_FLOAT_EQ(state.config.options.wm_angle, 720);
  EXPECT_EQ(state.config.split_n, 0u);
  EXPECT_EQ(writes, 0);
}

TEST_F(OptionsPanel, StampAndLetterheadChoosers) {
  start();
  open_section("印章／簽名圖");
  open_section("信紙底圖");
  EXPECT_EQ(count("尚未選擇"), 2);
  click("📁 選擇", 1);  // the save folder's is the first
  // The third chooser button starts nothing while the stamp dialog is still pending.
  click("📁 選擇", 2);
  ASSERT_EQ(dialogs.size(), 1u);  // one dialog at a time
  DialogRequest stamp = dialogs[0];
  EXPECT_EQ(stamp.purpose, DialogPurpose::kStampFile);
  EXPECT_TRUE(stamp.title.empty());
  EXPECT_TRUE(stamp.start.empty());
  ASSERT_EQ(stamp.filters.size(), 1u);
  EXPECT_EQ(stamp.filters[0].name, "檔案");
  // zenity_arguments turns the request into command-line arguments. The filter spells each
  // extension in bracket form so either case matches, and a file chooser has no --directory.
  std::vector<std::string> args = zenity_arguments(stamp);
  EXPECT_EQ(args.back(), "--file-filter=檔案 | *.[pP][nN][gG] *.[jJ][pP][gG] *.[jJ][pP][eE][gG]");
  EXPECT_EQ(std::count(args.begin(), args.end(), "--directory"), 0);

  // A picked file sets the path and the switch, writes nothing, and a file
  // that is no picture is reported at once.
  const fs::path bad = env.root() / "note.png";
  testsupport::write_file(bad, "not a picture");
  apply_event(state, services, DialogResult{DialogPurpose::kStampFile, {bad}, ""});
  EXPECT_EQ(state.config.options.stamp, bad.string());
  EXPECT_TRUE(state.config.options.stamp_on);
  EXPECT_EQ(writes, 0);
  ASSERT_FALSE(state.status.messages.empty());
  EXPECT_EQ(state.status.messages.back().message, "「note.png」不是 PNG 或 JPG 圖片");
  frame();
  EXPECT_TRUE(find("印章／簽名圖　●"));
  EXPECT_TRUE(find("note.png"));

  click("📁 選擇", 2);
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].purpose, DialogPurpose::kLetterheadFile);
  EXPECT_EQ(zenity_arguments(dialogs[1]).back(),
            "--file-filter=檔案 | *.[pP][dD][fF] *.[pP][nN][gG] *.[jJ][pP][gG] *.[jJ][pP][eE][gG]");
  const fs::path gone = env.root() / "信紙.pdf";  // never existed: still named
  size_t before = state.status.messages.size();
  apply_event(state, services, DialogResult{DialogPurpose::kLetterheadFile, {gone}, ""});
  EXPECT_TRUE(state.config.options.paper_on);
  // A missing file is still set as the letterhead, and it adds one message.
  EXPECT_EQ(state.status.messages.size(), before + 1);
  frame();
  EXPECT_TRUE(find("信紙.pdf"));
  EXPECT_EQ(writes, 0);
}

TEST_F(OptionsPanel, PasswordStaysOutOfEveryFile) {
  start();
  open_section("密碼與限制");
  type("##open_pw", "s3cret-Pw");
  leave();
  EXPECT_EQ(state.config.options.open_pw, "s3cret-Pw");  // typed while the box is clear
  // Typing a password does not turn pw_on on.
  EXPECT_FALSE(state.config.options.pw_on);
  click("禁止列印");
  click("開啟密碼");
  frame();
  EXPECT_TRUE(find("密碼與限制　●"));
  EXPECT_EQ(count("s3cret-Pw"), 0);  // never traced or shown
  click("2");                        // any write of the settings
  EXPECT_EQ(writes, 1);
  std::string txt = config_txt();
  EXPECT_EQ(txt.find("s3cret"), std::string::npos);
  EXPECT_EQ(txt.find("pw"), std::string::npos);
  EXPECT_EQ(txt.find("no_print"), std::string::npos);
  // Reading config.txt back gives an empty password, pw_on off and both restrictions off.
  config::AppConfig again = config::load_config([] { return false; });
  EXPECT_FALSE(again.options.pw_on);
  EXPECT_TRUE(again.options.open_pw.empty());
  EXPECT_FALSE(again.options.no_print);
  EXPECT_FALSE(again.options.no_copy);
}

TEST_F(OptionsPanel, PrinterChoiceCopiesAndResolution) {
  // Opening the list probes again: a printer added meanwhile is listed.
  int probes = 0;
  services.start_printer_probe = [&](JobLink link) {
    ++probes;
    // The probe answers with one more printer than the state holds, so the opened list shows the
    // new name.
    link.sender.send(config::PrinterList{{"Office", "Lab", "Quorvel PDF", "新印表機"}, "Office"});
  };
  start();
  probes = 0;  // the start-up probe
  state.printers.printer_names = {"Office", "Lab", "Quorvel PDF"};
  state.output.print_printer = "Lab";
  open_section("列印到紙");
  EXPECT_EQ(probes, 0);
  // Opening the combo starts one probe. Opening the section does not.
  click("##printer");
  EXPECT_EQ(probes, 1);
  frame();  // the list takes its place on its second frame
  frame();
  EXPECT_EQ(probes, 1);  // once per opening
  EXPECT_TRUE(find("新印表機"));
  const ui::TraceItem* lab = find("Lab");
  ASSERT_TRUE(lab);
  // For this list, enabled in the trace marks the selected entry.
  EXPECT_TRUE(lab->enabled);  // the selected entry
  EXPECT_FALSE(find("Office")->enabled);
  click("Quorvel PDF");
  EXPECT_EQ(state.output.print_printer, "Quorvel PDF");

  type("##copies", "150", true);
  leave();
  // Copies are clamped to the range 1 to 99, so 150 becomes 99 and 0 becomes 1.
  EXPECT_EQ(state.output.print_copies, 99);
  type("##copies", "0", true);
  leave();
  EXPECT_EQ(state.output.print_copies, 1);
  click("雙面");
  EXPECT_TRUE(state.output.print_duplex);

  // The start value is 200, and choosing 300 writes nothing.
  EXPECT_EQ(state.page_view.image_dpi, 200u);
  open_section("另存圖片");
  click("300");
  EXPECT_EQ(state.page_view.image_dpi, 300u);
  EXPECT_EQ(writes, 0);

  // With no names, the opened list shows no entries and the earlier choice stays.
  state.printers.printer_names.clear();
  click("##printer");
  EXPECT_FALSE(find("Office"));
  EXPECT_EQ(state.output.print_printer, "Quorvel PDF");
}

TEST_F(OptionsPanel, ExcelSheetListShowsOnlyForListedSheets) {
  start();
  open_section("Excel 轉檔");
  EXPECT_FALSE(find("##sheet_list"));
  // Choosing listed sheets shows the field in the very frame of the release.
  const ui::TraceItem* listed = find("指定");
  ImVec2 c = centre(*listed);
  frame(c, false);
  frame(c, true);
  frame(c, false);
  EXPECT_TRUE(find("##sheet_list"));  // the same frame
  EXPECT_EQ(state.config.sheets, 2);
  type("##sheet_list", "1,3-4");
  leave();
  click("全部");
  EXPECT_FALSE(find("##sheet_list"));
  // Switching back to all sheets hides the field, but its text is kept.
  EXPECT_EQ(state.options.excel_sheets_text, "1,3-4");
  click("縮成一頁寬（右邊不會被切到下一頁）");
  // One click turns fit_wide off, and like the sheet choice it waits for the next write.
  EXPECT_FALSE(state.config.fit_wide);
  EXPECT_EQ(writes, 0);
  click("一般");  // the next write carries them
  EXPECT_EQ(writes, 1);
  EXPECT_NE(config_txt().find("sheets=1\n"), std::string::npos);
  EXPECT_NE(config_txt().find("fit_wide=0\n"), std::string::npos);
}

}  // namespace
}  // namespace app
