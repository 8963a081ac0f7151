// The documents list's commands and undo, as intents on AppState, and the
// file dialog service with a stand-in zenity on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/app_core.h"
#include "app/app_state.h"
#include "app/apply.h"
#include "app/dialog_request.h"
#include "app/dialog_service.h"
#include "app/documents/documents_intents.h"
#include "app/documents/documents_state.h"
#include "app/documents/intake.h"
#include "app/repaint.h"
#include "app/services.h"
#include "app/ui_event.h"
#include "app/window/floating_state.h"
#include "app/window/session_state.h"
#include "app/window/status_state.h"
#include "config/app_config.h"
#include "config/output_naming.h"
#include "config/quick_sets.h"
#include "config/shared_types.h"
#include "gui/documents/documents_panel.h"
#include "office/office_convert.h"
#include "support/page_refs.h"
#include "support/test_env.h"
#include "util/data_folder.h"

namespace app {
namespace {

namespace fs = std::filesystem;

using testsupport::pages;

// Collects each document's output_name in list order, so a test can compare the whole order of the
// list as one vector.
std::vector<std::string> names(const AppState& s) {
  std::vector<std::string> out;
  for (const auto& d : s.docs.documents) out.push_back(d.output_name);
  return out;
}

// The Services lambdas record conversion requests, passwords and dialog requests instead of doing
// work. The state then gets three documents: A with 2 pages and exported set, and B and C with 1
// and 3 pages, both not exported.
class DocumentCommands : public ::testing::Test {
 protected:
  DocumentCommands() {
    // name_by_rule hands back the title as both parts of the RuleName, so an arrival's output name
    // equals its title. The naming test replaces this with the real rule.
    sv.load_config = [] { return config::default_app_config(); };
    sv.load_quick_sets = [] { return std::vector<config::QuickSet>{}; };
    sv.name_by_rule = [](const std::string&, const std::string& title) {
      return config::RuleName{title, title};
    };
    sv.start_context_menu_sync = [](bool) {};
    sv.start_printer_probe = [](JobLink) {};
    sv.inbox_folder = [] { return fs::path(); };
    // Each request's file list and password are pushed in call order, so a test can index them by
    // the order in which conversions started.
    sv.start_conversion_job = [this](ConversionRequest r, JobLink) {
      converted.push_back(r.files);
      passwords.push_back(r.options.password);
    };
    // Dialog requests are only recorded and never answered; the tests deliver a DialogResult
    // themselves through apply_event.
    sv.open_dialog = [this](DialogRequest r, JobLink) { dialogs.push_back(r); };
    s = new_app_state({}, sv, RepaintHandle(), SteadyClock::now());
    s.docs.documents = {{"A", pages("/a.pdf", 2), true},
                        {"B", pages("/b.pdf", 1), false},
                        {"C", pages("/c.pdf", 3), false}};
  }
  template <class T>
  void act(T intent) {
    // apply_now applies the intent with the fixture's services, so its effects can be checked on
    // the next line.
    apply_now(s, sv, std::move(intent));
  }
  // Each test gets its own IsolatedEnv. The naming test relies on this, because the sequence
  // counter it reads must start fresh and reach 2 after exactly its two numbered arrivals.
  testsupport::IsolatedEnv env;
  Services sv;
  AppState s;
  std::vector<std::vector<fs::path>> converted;
  std::vector<std::string> passwords;
  std::vector<DialogRequest> dialogs;
};

// Each row starts from the same three documents with B at 2 pages, applies one intent and checks
// the order, the selection and how many undo snapshots were pushed.
TEST_F(DocumentCommands, SelectMoveRemoveTable) {
  struct Row {
    const char* name;
    DocumentsIntent intent;
    // entry_before and page_before set the selection before the intent; entry and page are the
    // selection expected after it.
    uint64_t entry_before, page_before;
    std::vector<std::string> after;
    uint64_t entry, page;
    size_t snapshots;
  } rows[] = {
      {"select another row", SelectDocument{2}, 0, 1, {"A", "B", "C"}, 2, 0, 0},
      {"select the selected row keeps the page", SelectDocument{1}, 1, 1, {"A", "B", "C"}, 1, 1, 0},
      {"select past the list", SelectDocument{7}, 1, 1, {"A", "B", "C"}, 1, 1, 0},
      {"move down", MoveDocument{0, 1}, 2, 2, {"B", "A", "C"}, 1, 0, 1},
      {"move up", MoveDocument{2, 1}, 0, 1, {"A", "C", "B"}, 1, 0, 1},
      {"move past the end", MoveDocument{2, 3}, 0, 1, {"A", "B", "C"}, 0, 1, 0},
      {"remove below the selection", RemoveDocument{2}, 1, 1, {"A", "B"}, 0, 0, 1},
      {"remove the selected", RemoveDocument{1}, 1, 1, {"A", "C"}, 0, 0, 1},
  };
  // The rows show that selection never pushes a snapshot, and a move to index 3 of a 3-item list
  // changes nothing. A move leaves the moved document selected at its new index: moving 2 to 1
  // selects 1. Either removal resets the selection to entry 0, page 0.
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    s.docs.documents = {{"A", pages("/a.pdf", 2), true},
                        {"B", pages("/b.pdf", 2), false},
                        {"C", pages("/c.pdf", 3), false}};
    // Clearing the stack makes the snapshot count reflect only this row's intent, not earlier
    // rows.
    s.docs.undo_stack.clear();
    s.docs.selected_entry = r.entry_before;
    s.docs.selected_page = r.page_before;
    act(r.intent);
    EXPECT_EQ(names(s), r.after);
    EXPECT_EQ(s.docs.selected_entry, r.entry);
    EXPECT_EQ(s.docs.selected_page, r.page);
    EXPECT_EQ(s.docs.undo_stack.size(), r.snapshots);
  }
  // Moving keeps the flags with their documents.
  EXPECT_TRUE(s.docs.documents[0].exported);
}

// Undo restores the snapshot taken before the removal, including its exported flag. It resets the
// page to 0 and pops the stack. An undo on an empty stack leaves the list as it is.
TEST_F(DocumentCommands, RemovingTheOnlyDocumentAndUndo) {
  s.docs.documents = {{"A", pages("/a.pdf", 2), true}};
  act(RemoveDocument{0});
  EXPECT_TRUE(s.docs.documents.empty());
  // A non-zero page makes the reset by undo observable.
  s.docs.selected_page = 1;
  act(UndoDocuments{});
  ASSERT_EQ(names(s), (std::vector<std::string>{"A"}));
  EXPECT_TRUE(s.docs.documents[0].exported);  // the snapshot's flag
  EXPECT_EQ(s.docs.selected_page, 0u);
  EXPECT_TRUE(s.docs.undo_stack.empty());
  act(UndoDocuments{});  // nothing left: no change
  EXPECT_EQ(names(s), (std::vector<std::string>{"A"}));
}

// B also holds a page of /c.pdf, and C has no pages. The merge yields one document named after the
// first, with every page in list order and exported cleared. The first source's title becomes the
// merged name, and no titles are added for the other sources.
TEST_F(DocumentCommands, MergeKeepsSingleSourceTitlesAndAllPagesInOrder) {
  std::vector<PageRef> b = pages("/b.pdf", 1);
  b.push_back(PageRef{"/c.pdf", 0, 90});
  s.docs.documents = {{"A", pages("/a.pdf", 2), true}, {"B", b, true}, {"C", {}, false}};
  s.docs.source_titles["/a.pdf"] = "old";
  // Selecting the last entry shows that the merge moves the selection back to 0.
  s.docs.selected_entry = 2;
  act(MergeDocuments{});
  ASSERT_EQ(s.docs.documents.size(), 1u);
  const auto& m = s.docs.documents[0];
  EXPECT_EQ(m.output_name, "A");
  EXPECT_FALSE(m.exported);
  std::vector<PageRef> expected = pages("/a.pdf", 2);
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_TRUE(same_pages(m.pages, expected));
  EXPECT_EQ(s.docs.source_titles.at("/a.pdf"), "A");
  EXPECT_EQ(s.docs.source_titles.count("/b.pdf"), 0u);
  EXPECT_EQ(s.docs.source_titles.count("/c.pdf"), 0u);
  EXPECT_EQ(s.docs.selected_entry, 0u);
  act(UndoDocuments{});
  EXPECT_EQ(names(s), (std::vector<std::string>{"A", "B", "C"}));
}

// Arrivals named by the window's real naming: the title is cleaned once
// into the document's name (its bookmark title), and the rule is expanded
// around that name into the output name.
TEST_F(DocumentCommands, ArrivalsAreNamedByTheRuleWithTheTitleCleanedOnce) {
  // The real naming from default_services replaces the fixture's identity lambda for this test.
  sv.name_by_rule = default_services().name_by_rule;
  // With the list empty, the size gives each arrival a distinct source such as /inbox/0.pdf and
  // /inbox/1.pdf, and back() is always the document just added.
  s.docs.documents.clear();
  const struct {
    const char* rule;
    const char* title;
    const char* document_name;
    const char* output_name;
  } rows[] = {
      {"{名稱}", "Microsoft Word - 報價單.docx", "報價單", "報價單"},
      // The title is cleaned once (a second cleaning would cut ".docx" as
      // well); the rule's result is cleaned as a whole, as a quick save's is.
      {"{名稱}", "季報.docx.pdf", "季報.docx", "季報"},
      {"{名稱}", ".hidden", "_.hidden", "_.hidden"},
      {".{名稱}", "a", "a", "_.a"},
      {"{名稱}", "", "未命名", "未命名"},
      // One number per document.
      {"{序號}_{名稱}", "a", "a", "001_a"},
      {"{序號}_{名稱}", "a", "a", "002_a"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.rule) + " " + row.title);
    s.config.rule = row.rule;
    const fs::path source = "/inbox/" + std::to_string(s.docs.documents.size()) + ".pdf";
    // source_titles stores the title after one cleaning, while output_name holds the rule's
    // expansion around it, cleaned as a whole. For example, a leading dot produced by the rule
    // ".{名稱}" still gains the "_" prefix.
    apply_event(s, sv, DocumentLoaded{source, row.title, 1});
    EXPECT_EQ(s.docs.source_titles.at(source), row.document_name);
    EXPECT_EQ(s.docs.documents.back().output_name, row.output_name);
  }
  // Both numbered rows advanced the shared sequence counter kept in the data folder, so it now
  // ends in 2, matching the 002 of the second row.
  EXPECT_TRUE(testsupport::read_file(util::data_folder().path / "seq.txt").ends_with(" 2"));

  // The rule's order: a name holding {日期} has it expanded too.
  s.config.rule = "{名稱}";
  // The document name keeps "{日期}" literally. The output name is expanded again after the name is
  // placed, so it becomes eight digits.
  apply_event(s, sv, DocumentLoaded{"/inbox/date.pdf", "{日期}", 1});
  EXPECT_EQ(s.docs.source_titles.at("/inbox/date.pdf"), "{日期}");
  EXPECT_TRUE(std::regex_match(s.docs.documents.back().output_name, std::regex("[0-9]{8}")))
      << s.docs.documents.back().output_name;
}

// Each MoveDocument{0, 1} swaps the first two entries and pushes a snapshot, but the stack keeps
// only the newest 20.
TEST_F(DocumentCommands, TwentyUndoStepsAndAnArrivalClearsThem) {
  for (int i = 0; i < 21; ++i) act(MoveDocument{0, 1});  // 21 protected changes
  EXPECT_EQ(s.docs.undo_stack.size(), 20u);
  for (int i = 0; i < 20; ++i) act(UndoDocuments{});
  // 21 swaps from A B C; the state before the first swap is gone, the one
  // after it (B A C) is what the oldest snapshot held.
  EXPECT_EQ(names(s), (std::vector<std::string>{"B", "A", "C"}));
  // One more move pushes a snapshot; the arrival then empties the stack anyway.
  act(MoveDocument{0, 1});
  apply_event(s, sv, DocumentLoaded{"/inbox/d.pdf", "D", 1});
  EXPECT_TRUE(s.docs.undo_stack.empty());
}

// The list buttons show only with more than one document, no busy text, and a false second
// argument.
TEST_F(DocumentCommands, ListButtonsAndListHeight) {
  EXPECT_TRUE(show_list_buttons(s, false));
  EXPECT_FALSE(show_list_buttons(s, true));
  s.status.busy_text = "儲存中…";
  EXPECT_FALSE(show_list_buttons(s, false));
  s.status.busy_text.reset();
  s.docs.documents.resize(1);
  EXPECT_FALSE(show_list_buttons(s, false));
  // The heights are pinned as numbers: 500 with 2 gives 390, 500 with 1 gives 470, and 100 with 3
  // gives 60.
  EXPECT_EQ(documents_list_height(500, 2), 390);
  EXPECT_EQ(documents_list_height(500, 1), 470);
  EXPECT_EQ(documents_list_height(100, 3), 60);
}

// A submit with nothing typed neither converts nor closes the prompt. A submit with text closes
// the prompt, starts one conversion of that file with the typed password and counts it as running.
// Skipping closes the prompt without converting, even when text was typed.
TEST_F(DocumentCommands, PasswordPromptSubmitOnlyWithTextAndWipes) {
  apply_event(s, sv, PasswordNeeded{"/x/報告.docx"});
  act(SubmitPassword{});  // nothing typed: nothing happens
  EXPECT_TRUE(converted.empty());
  ASSERT_TRUE(s.floating.password_prompt);
  act(EditPassword{"pa55"});
  EXPECT_EQ(s.floating.password_prompt->typed, "pa55");
  act(SubmitPassword{});
  EXPECT_FALSE(s.floating.password_prompt);
  ASSERT_EQ(converted.size(), 1u);
  EXPECT_EQ(converted[0], (std::vector<fs::path>{"/x/報告.docx"}));
  EXPECT_EQ(passwords[0], "pa55");
  EXPECT_EQ(s.docs.running_conversions, 1u);

  apply_event(s, sv, PasswordNeeded{"/x/a.docx"});
  act(EditPassword{"zz"});
  act(SkipPassword{});
  EXPECT_FALSE(s.floating.password_prompt);
  EXPECT_EQ(converted.size(), 1u);
}

// While an add dialog is outstanding, a second OpenAddDialog sends no new request. Only the
// DialogResult frees the slot, so the third open does go out.
TEST_F(DocumentCommands, AddDialogIsOneAtATime) {
  act(OpenAddDialog{});
  act(OpenAddDialog{});
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_TRUE(dialogs[0].multiple);
  EXPECT_EQ(dialogs[0].purpose, DialogPurpose::kAddFiles);
  // Both files exist on disk before the result arrives. The conversion request keeps the dialog's
  // order, b.pdf before a.docx, rather than sorting it.
  fs::path a = env.root() / "b.pdf", b = env.root() / "a.docx";
  testsupport::write_file(a, "x");
  testsupport::write_file(b, "x");
  apply_event(s, sv, DialogResult{DialogPurpose::kAddFiles, {a, b}, {}});
  ASSERT_EQ(converted.size(), 1u);
  EXPECT_EQ(converted[0], (std::vector<fs::path>{a, b}));  // the dialog's order
  act(OpenAddDialog{});
  EXPECT_EQ(dialogs.size(), 2u);
  // A result carrying kNoDialogProgram as its error becomes a status message asking for zenity to
  // be installed.
  apply_event(s, sv, DialogResult{DialogPurpose::kAddFiles, {}, kNoDialogProgram});
  EXPECT_EQ(s.status.messages.back().message, "找不到檔案對話框（請安裝 zenity）");
}

// The arguments must open a multi-file selection whose output is one path per line. They carry a
// supported-types filter of 35 patterns and a catch-all filter.
TEST(ZenityArguments, AddDialogPatternsAndSeparator) {
  auto args = zenity_arguments(add_files_dialog_request());
  ASSERT_GE(args.size(), 5u);
  EXPECT_EQ(args[0], "--file-selection");
  EXPECT_NE(std::find(args.begin(), args.end(), "--multiple"), args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), "--separator=\n"), args.end());
  std::string supported, all;
  for (const auto& a : args) {
    if (a.starts_with("--file-filter=支援的檔案 |")) supported = a;
    if (a.starts_with("--file-filter=所有檔案")) all = a;
  }
  EXPECT_EQ(all, "--file-filter=所有檔案（能列印的都可以） | *");
  size_t patterns = 0;
  // Each match restarts the search one character later, so every " *." counts once.
  for (size_t at = supported.find(" *."); at != std::string::npos;
       at = supported.find(" *.", at + 1))
    ++patterns;
  EXPECT_EQ(patterns, 35u);
  EXPECT_NE(supported.find(" *.[dD][oO][cC][xX]"), std::string::npos);
  EXPECT_NE(supported.find(" *.[mM][dD]"), std::string::npos);
  // Each letter becomes a bracket of both cases and digits stay as they are, so mp3 becomes
  // *.[mM][pP]3.
  EXPECT_EQ(case_insensitive_pattern("mp3"), "*.[mM][pP]3");
}

class ZenityOnPath : public ::testing::Test {
 protected:
  // PATH holds only the test's bin folder, so zenity resolves to the script written there. The
  // scripts use only printf and exit, which the shell provides itself.
  void SetUp() override {
    bin = env.root() / "bin";
    fs::create_directories(bin);
    path.set("PATH", bin.string());
  }
  // The script is rewritten for each case and given mode 0755, so it can be run through PATH.
  void fake_zenity(const std::string& body) {
    testsupport::write_file(bin / "zenity", "#!/bin/sh\n" + body + "\n");
    ::chmod((bin / "zenity").c_str(), 0755);
  }
  testsupport::IsolatedEnv env;
  testsupport::ScopedEnv path;
  fs::path bin;
};

// Each output line becomes one path, with spaces and non-ASCII text kept. Exit status 1 gives no
// paths and no error, which is a cancel. A missing program reports kNoDialogProgram.
TEST_F(ZenityOnPath, ChosenPathsCancelAndMissingProgram) {
  fake_zenity("printf '/tmp/a b.pdf\\n/tmp/文件.docx\\n'");
  DialogResult r = run_zenity_dialog(add_files_dialog_request());
  EXPECT_EQ(r.paths, (std::vector<fs::path>{"/tmp/a b.pdf", "/tmp/文件.docx"}));
  EXPECT_TRUE(r.error.empty());

  fake_zenity("exit 1");
  r = run_zenity_dialog(add_files_dialog_request());
  EXPECT_TRUE(r.paths.empty());
  EXPECT_TRUE(r.error.empty());

  fs::remove(bin / "zenity");
  r = run_zenity_dialog(add_files_dialog_request());
  EXPECT_EQ(r.error, kNoDialogProgram);
}

}  // namespace
}  // namespace app
