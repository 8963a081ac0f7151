// The drawing code in a headless ImGui context (no window, no GL): what the
// centre shows per printer state, the install button's enablement and click,
// and the close confirmation's buttons, found by their labels.
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/app_core.h"
#include "app/app_state.h"
#include "app/apply.h"
#include "app/documents/documents_state.h"
#include "app/intent.h"
#include "app/printers/printers_state.h"
#include "app/services.h"
#include "app/ui_event.h"
#include "app/window/floating_state.h"
#include "app/window/session_state.h"
#include "app/window/status_state.h"
#include "config/output_naming.h"
#include "config/shared_types.h"
#include "gui/fonts.h"
#include "gui/widgets.h"
#include "headless_window.h"
#include "office/office_convert.h"
#include "support/test_env.h"

namespace app {
namespace {

// The services are replaced by recorders: setups are counted, conversions and passwords are kept,
// and the office status text and naming are fixed. new_state runs after these overrides.
class Headless : public HeadlessWindow {
 protected:
  void SetUp() override {
    HeadlessWindow::SetUp();
    services.office_status_text = [] {
      return std::string("轉檔使用：LibreOffice（複雜排版可能與 Office 不同）");
    };
    services.start_printer_setup = [this](PrinterSetupRequest r, JobLink) {
      // A non-install request would add 100, so a count of exactly 1 means one install request and
      // nothing else.
      setups += r.install ? 1 : 100;
    };
    services.name_by_rule = [](const std::string&, const std::string& title) {
      return config::RuleName{title, title};
    };
    services.start_conversion_job = [this](ConversionRequest r, JobLink) {
      conversions.push_back(r.files);
      passwords.push_back(r.options.password);
    };
    new_state();
  }

  int setups = 0;
  std::vector<std::vector<fs::path>> conversions;
  std::vector<std::string> passwords;

  // This replaces the list with one-page, not-exported documents, each named after its argument
  // with its page taken from /in/<name>.pdf.
  void documents(std::initializer_list<const char*> names) {
    state.docs.documents.clear();
    for (const char* n : names)
      state.docs.documents.push_back({n, {{std::string("/in/") + n + ".pdf", 0, 0}}, false});
  }
};

// With the default readiness, the card shows a spinner. kReady shows the ready text and a hint but
// no install button. intake_paused replaces the ready text. kMissing shows an enabled install
// button of at least 280 by 42, the drag hint and the office status text from the service.
TEST_F(Headless, PrinterCardPerState) {
  frame();
  EXPECT_TRUE(ui::find_in_trace("(spinner)"));
  EXPECT_FALSE(ui::find_in_trace("印表機已就緒"));

  state.printers.readiness = PrinterReadiness::kReady;
  frame();
  EXPECT_TRUE(ui::find_in_trace("印表機已就緒"));
  EXPECT_TRUE(ui::find_in_trace("在任何軟體按「列印」，印表機選「Quorvel PDF」"));
  EXPECT_FALSE(ui::find_in_trace("安裝「Quorvel PDF」印表機"));

  // The agent takes no job until the disk has room: the card says so.
  state.printers.intake_paused = true;
  frame();
  EXPECT_TRUE(ui::find_in_trace("磁碟空間不足，列印工作等待中"));
  EXPECT_FALSE(ui::find_in_trace("印表機已就緒"));
  state.printers.intake_paused = false;

  state.printers.readiness = PrinterReadiness::kMissing;
  frame();
  EXPECT_TRUE(ui::find_in_trace("還沒安裝虛擬印表機"));
  const ui::TraceItem* b = ui::find_in_trace("安裝「Quorvel PDF」印表機");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->enabled);
  EXPECT_GE(b->max.x - b->min.x, 280);
  EXPECT_GE(b->max.y - b->min.y, 42);
  EXPECT_TRUE(
      ui::find_in_trace("也可以直接把 Word、Excel、PowerPoint、PDF 檔（或整個資料夾）拖進來"));
  EXPECT_TRUE(ui::find_in_trace("轉檔使用：LibreOffice（複雜排版可能與 Office 不同）"));
}

// The heading font gains a glyph only after it is drawn; a character never shown stays out of the
// atlas. Noting a code point flags a rebuild, and the next frame adds it to the body font.
TEST_F(Headless, AtlasGetsTheCharactersShownAndThePictographs) {
  state.printers.readiness = PrinterReadiness::kMissing;
  frame();
  frame();  // the atlas is rebuilt between frames for new characters
  EXPECT_FALSE(Fonts::get().needs_rebuild());
  EXPECT_EQ(ImGui::GetIO().FontDefault, Fonts::get().font(FontRole::kBody));
  // The body font is the default font and is 14.5 in size.
  EXPECT_FLOAT_EQ(ImGui::GetIO().FontDefault->FontSize, 14.5f);
  ImFont* huge = Fonts::get().font(FontRole::kHuge);
  ASSERT_TRUE(huge);
  EXPECT_TRUE(huge->FindGlyphNoFallback(ImWchar(0xE004)));  // 🖨
  EXPECT_TRUE(huge->FindGlyphNoFallback(ImWchar(0xE007)));  // 📄
  ImFont* heading = Fonts::get().font(FontRole::kHeading);
  EXPECT_TRUE(heading->FindGlyphNoFallback(ImWchar(0x9084)));   // 還
  EXPECT_FALSE(heading->FindGlyphNoFallback(ImWchar(0x9F98)));  // 龘: never shown, not in the atlas
  // A typed character reaches the atlas on the next rebuild.
  Fonts::get().note_code_point(0x9F98);
  EXPECT_TRUE(Fonts::get().needs_rebuild());
  frame();
  EXPECT_TRUE(Fonts::get().font(FontRole::kBody)->FindGlyphNoFallback(ImWchar(0x9F98)));
}

// After one click the setup is running. The next frame draws the button disabled, so a second
// click starts nothing and the count stays at 1.
TEST_F(Headless, InstallButtonStartsTheSetupAndIsDisabledWhileBusy) {
  state.printers.readiness = PrinterReadiness::kMissing;
  frame();
  click("安裝「Quorvel PDF」印表機");
  EXPECT_EQ(setups, 1);
  frame();
  EXPECT_FALSE(ui::find_in_trace("安裝「Quorvel PDF」印表機")->enabled);
  click("安裝「Quorvel PDF」印表機");
  EXPECT_EQ(setups, 1);
}

// One unexported document makes a close request open the confirmation instead of closing. The
// first button closes the dialog and still forbids closing. The discard button returns
// CloseConfirmDiscard and sets close_now and close_allowed, so the next request proceeds.
TEST_F(Headless, CloseConfirmationButtons) {
  state.docs.documents.push_back({"a", {{"/in/a.pdf", 0, 0}}, false});
  ASSERT_EQ(on_close_requested(state), CloseDecision::kCancelAndConfirm);
  frame();
  frame();  // the floating window sizes itself on its second frame
  EXPECT_TRUE(ui::find_in_trace("還有 1 份文件沒有輸出，關閉後會丟掉。"));
  click("回去處理");
  EXPECT_FALSE(state.floating.close_confirm_open);
  EXPECT_FALSE(state.session.close_allowed);

  ASSERT_EQ(on_close_requested(state), CloseDecision::kCancelAndConfirm);
  frame();
  frame();
  Intents a = click("丟掉並關閉");
  EXPECT_TRUE(a.has<CloseConfirmDiscard>());
  EXPECT_TRUE(state.session.close_now);
  EXPECT_TRUE(state.session.close_allowed);
  EXPECT_EQ(on_close_requested(state), CloseDecision::kProceed);
}

// Drawing clamps an index past the end to the last entry, 9 to 1 here.
TEST_F(Headless, SelectionPastTheListIsPulledBack) {
  state.docs.documents.push_back({"a", {}, false});
  state.docs.documents.push_back({"b", {}, false});
  state.docs.selected_entry = 9;
  frame();
  EXPECT_EQ(state.docs.selected_entry, 1u);
}

// A single row gets only the remove button, and the merge button is hidden. With no undo snapshot,
// the undo button is disabled.
TEST_F(Headless, DocumentRowsButtonsPerPosition) {
  documents({"only"});
  frame();
  frame();
  EXPECT_TRUE(ui::find_in_trace("文件（1）"));
  EXPECT_EQ(ui::find_all_in_trace("✖").size(), 1u);
  EXPECT_TRUE(ui::find_all_in_trace("▲").empty());
  EXPECT_TRUE(ui::find_all_in_trace("▼").empty());
  EXPECT_FALSE(ui::find_in_trace("🔗 1 份合併成一份"));
  EXPECT_EQ(ui::find_in_trace("✖")->hover, "從清單移除（不會刪你的原檔）");
  EXPECT_FALSE(ui::find_in_trace("↩ 復原")->enabled);
  EXPECT_EQ(ui::find_in_trace("➕ 加入")->hover,
            "Word、Excel、PowerPoint、PDF\n也可以直接把檔案或資料夾拖進視窗");

  documents({"a", "b", "c"});
  frame();
  frame();
  // Three rows give two arrows of each kind, because the first row has no ▲ and the last row has
  // no ▼.
  EXPECT_EQ(ui::find_all_in_trace("▲").size(), 2u);
  EXPECT_EQ(ui::find_all_in_trace("▼").size(), 2u);
  // The first row has ▼ but no ▲: its ▼ sits above the second row's ▲.
  EXPECT_LT(ui::find_all_in_trace("▼")[0]->min.y, ui::find_all_in_trace("▲")[0]->min.y);
  EXPECT_TRUE(ui::find_in_trace("🔗 3 份合併成一份"));
  EXPECT_TRUE(ui::find_in_trace("💾 3 份分別儲存"));
  // Busy text hides the merge button on the next frame.
  state.status.busy_text = "儲存中…";
  frame();
  EXPECT_FALSE(ui::find_in_trace("🔗 3 份合併成一份"));
}

// A short list takes only the room its rows need: the conversion row and the
// two buttons follow right under it, not at the foot of the panel.
TEST_F(Headless, ShortListKeepsItsSpinnerAndButtonsUnderTheRows) {
  // Three frames let the rows, the spinner and the buttons settle before their positions are
  // measured. The limits of 30 and 60 pixels below the last row show that they stay close to the
  // rows.
  documents({"a", "b"});
  state.docs.running_conversions = 1;
  frame();
  frame();
  frame();
  const ui::TraceItem* last_row = ui::find_in_trace("(row) b");
  ASSERT_TRUE(last_row);
  ASSERT_TRUE(ui::find_in_trace("轉檔中…"));
  ASSERT_TRUE(ui::find_in_trace("🔗 2 份合併成一份"));
  EXPECT_LT(ui::find_in_trace("轉檔中…")->min.y - last_row->max.y, 30);
  EXPECT_LT(ui::find_in_trace("🔗 2 份合併成一份")->min.y - last_row->max.y, 60);
  EXPECT_GT(ui::find_in_trace("🔗 2 份合併成一份")->min.y, ui::find_in_trace("轉檔中…")->max.y);
}

// Any running conversion replaces the empty-list text with the converting text.
TEST_F(Headless, EmptyListConvertingAndClicks) {
  frame();
  EXPECT_TRUE(ui::find_in_trace("還沒有文件"));
  state.docs.running_conversions = 1;
  frame();
  EXPECT_FALSE(ui::find_in_trace("還沒有文件"));
  EXPECT_TRUE(ui::find_in_trace("轉檔中…"));
  state.docs.running_conversions = 0;

  documents({"a", "b", "c"});
  state.docs.selected_entry = 1;
  state.docs.selected_page = 4;
  frame();
  frame();
  // Clicking the selected row keeps its page. Clicking another row moves the selection there and
  // resets the page to 0.
  click_at(*ui::find_in_trace("(row) b"));  // the selected row: the page stays
  EXPECT_EQ(state.docs.selected_entry, 1u);
  EXPECT_EQ(state.docs.selected_page, 4u);
  click_at(*ui::find_in_trace("(row) c"));
  EXPECT_EQ(state.docs.selected_entry, 2u);
  EXPECT_EQ(state.docs.selected_page, 0u);

  // ✖ on the second row: removed, and the buttons skip the frame of the removal.
  ui::TraceItem remove = *ui::find_all_in_trace("✖")[1];
  ImVec2 c((remove.min.x + remove.max.x) / 2, (remove.min.y + remove.max.y) / 2);
  // Hover, press and release go on three frames. The release frame returns RemoveDocument and
  // already draws without the merge button. Afterwards the selection is at 0, as for any removal.
  frame(c, false);
  frame(c, true);
  Intents last = frame(c, false);
  EXPECT_TRUE(last.has<RemoveDocument>());
  EXPECT_FALSE(ui::find_in_trace("🔗 3 份合併成一份"));
  ASSERT_EQ(state.docs.documents.size(), 2u);
  EXPECT_EQ(state.docs.documents[1].output_name, "c");
  EXPECT_EQ(state.docs.selected_entry, 0u);
  frame();
  // The removal pushed a snapshot, so undo is enabled and clicking it brings back all three
  // documents.
  EXPECT_TRUE(ui::find_in_trace("↩ 復原")->enabled);
  click("↩ 復原");
  EXPECT_EQ(state.docs.documents.size(), 3u);
}

// A second file that needs a password while a prompt is open is skipped with a status message, and
// the prompt stays on the first. Submit stays disabled until text is typed.
TEST_F(Headless, PasswordPromptTypedAndSubmitted) {
  apply_event(state, services, PasswordNeeded{"/x/first.docx"});
  apply_event(state, services, PasswordNeeded{"/x/second.docx"});
  frame();
  frame();
  EXPECT_TRUE(ui::find_in_trace("first.docx"));
  EXPECT_FALSE(ui::find_in_trace("開啟並轉檔")->enabled);
  EXPECT_EQ(state.status.messages.back().message, "second.docx 有密碼，已略過（請單獨拖進來）");
  // Clicking the field focuses it, so the characters fed through ImGui's input queue land there.
  // Two frames carry the text into the state.
  click_at(*ui::find_in_trace("開啟密碼"));  // focus the field
  ImGui::GetIO().AddInputCharactersUTF8("s3cret");
  frame();
  frame();
  EXPECT_EQ(state.floating.password_prompt->typed, "s3cret");
  EXPECT_TRUE(ui::find_in_trace("開啟並轉檔")->enabled);
  click("開啟並轉檔");
  EXPECT_FALSE(state.floating.password_prompt);
  ASSERT_EQ(conversions.size(), 1u);
  EXPECT_EQ(conversions[0], (std::vector<fs::path>{"/x/first.docx"}));
  EXPECT_EQ(passwords[0], "s3cret");

  // Skipping closes the prompt and starts no conversion.
  apply_event(state, services, PasswordNeeded{"/x/third.docx"});
  frame();
  frame();
  click("略過");
  EXPECT_FALSE(state.floating.password_prompt);
  EXPECT_EQ(conversions.size(), 1u);
}

}  // namespace
}  // namespace app
