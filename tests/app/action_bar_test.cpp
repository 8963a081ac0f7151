// The action bar's rules on AppState with fake Services: the save folder
// check, what each starter hands its job, the save dialog round trip, the
// settings and recent toggles, the phone button, and the bar's model
// (enabled buttons, hover texts, status line and its colours).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/apply.h"
#include "app/dialog_request.h"
#include "app/dialog_service.h"
#include "app/documents/documents_state.h"
#include "app/output/action_bar_model.h"
#include "app/output/output_intents.h"
#include "app/output/output_jobs.h"
#include "app/output/output_starters.h"
#include "app/output/output_state.h"
#include "app/page_view/page_view_state.h"
#include "app/services.h"
#include "app/theme.h"
#include "app/ui_event.h"
#include "app/window/floating_state.h"
#include "app/window/status_state.h"
#include "config/app_config.h"
#include "config/output_options.h"
#include "config/shared_types.h"
#include "support/page_refs.h"
#include "support/test_env.h"

namespace app {
namespace {

namespace fs = std::filesystem;

using testsupport::pages;

// AppState with a Services table that only records: config writes are counted, and jobs, dialog
// requests and phone shares are collected. The starters can then be checked without running
// anything.
class ActionBar : public ::testing::Test {
 protected:
  void SetUp() override {
    // A known theme at the start lets the colour test switch away from it and back.
    set_current_theme(3);
    s.config = config::default_app_config();
    // The save folder does not exist yet. The first check of it must create it.
    s.config.dir = (env.root() / "out").string();
    sv.save_config = [this](const config::AppConfig&) { ++config_writes; };
    sv.start_output_job = [this](OutputJob j, JobLink) { jobs.push_back(std::move(j)); };
    sv.open_dialog = [this](DialogRequest r, JobLink) { dialogs.push_back(std::move(r)); };
    sv.start_phone_share = [this](std::vector<fs::path> p, JobLink) {
      shared.push_back(std::move(p));
    };
  }
  // Each document gets its own source, numbered by the count so far, so the second one added reads
  // /in/1.pdf. It has page_count pages and starts not exported.
  void add_document(std::string name, uint64_t page_count) {
    s.docs.documents.push_back(
        {std::move(name),
         pages("/in/" + std::to_string(s.docs.documents.size()) + ".pdf", page_count), false});
  }
  void apply(OutputIntent i) { apply_now(s, sv, std::move(i)); }
  // Expects exactly one job and returns it as J. std::get throws if the job is of another kind,
  // and at() throws if there is none.
  template <class J>
  const J& only_job() {
    EXPECT_EQ(jobs.size(), 1u);
    return std::get<J>(jobs.at(0));
  }

  testsupport::IsolatedEnv env;
  AppState s;
  Services sv;
  int config_writes = 0;
  std::vector<OutputJob> jobs;
  std::vector<DialogRequest> dialogs;
  std::vector<std::vector<fs::path>> shared;
};

TEST_F(ActionBar, SaveFolderIsTrimmedCreatedAndWritten) {
  const fs::path folder = env.root() / "x" / "out";
  // The padding of spaces and a tab must be trimmed. The folder is then created with its missing
  // parent, and the cleaned path is written to the config once.
  s.config.dir = "  " + folder.string() + " \t";
  EXPECT_EQ(ensure_save_folder(s, sv), folder);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(config_writes, 1);
  EXPECT_TRUE(s.status.messages.empty());

  testsupport::write_file(env.root() / "file", "x");
  struct Case {
    std::string dir, message_start;
  };
  // A relative or empty folder asks for a save folder. A path that is a file, or lies under a
  // file, is reported as unusable.
  for (const Case& c :
       std::vector<Case>{{"out", "請先指定存檔資料夾"},
                         {"", "請先指定存檔資料夾"},
                         {(env.root() / "file").string(), "資料夾無法使用："},
                         {(env.root() / "file" / "sub").string(), "資料夾無法使用："}}) {
    SCOPED_TRACE(c.dir);
    s.config.dir = c.dir;
    add_document("甲", 1);
    // Saving and image export both go through the folder check. On failure neither starts a job or
    // a busy text, and each leaves a failure message.
    apply(SaveDocuments{false});
    apply(ExportImages{0});
    EXPECT_TRUE(jobs.empty());
    EXPECT_FALSE(s.status.busy_text);
    ASSERT_FALSE(s.status.messages.empty());
    EXPECT_EQ(s.status.messages.back().message.rfind(c.message_start, 0), 0u)
        << s.status.messages.back().message;
    EXPECT_EQ(s.status.messages.back().kind, StatusKind::kFailure);
  }
  // Still only the write from the first, successful check: a failed check writes no config.
  EXPECT_EQ(config_writes, 1);
}

TEST_F(ActionBar, SaveTakesTheSelectedDocumentOrAll) {
  add_document("甲", 2);
  add_document("乙", 3);
  // With entry 1 selected, SaveDocuments{false} takes only that document (乙). SaveDocuments{true}
  // later takes all of them.
  s.docs.selected_entry = 1;
  s.docs.source_titles[fs::path("/in/0.pdf")] = "甲";
  s.config.options.page_range = "1-2";
  s.config.options.pw_on = true;
  s.config.options.open_pw = "secret";
  s.config.split = 1;
  s.config.split_n = 4;
  s.config.split_ranges = "1-2";
  apply(SaveDocuments{false});
  {
    const SaveJob& j = only_job<SaveJob>();
    ASSERT_EQ(j.documents.size(), 1u);
    EXPECT_EQ(j.documents[0].name, "乙");
    EXPECT_EQ(j.documents[0].pages.size(), 3u);
    EXPECT_EQ(j.page_lists.size(), 1u);
    EXPECT_EQ(j.folder, fs::path(s.config.dir));
    EXPECT_EQ(j.options.page_range, "1-2");
    EXPECT_EQ(j.options.open_pw, "secret");
    EXPECT_EQ(j.titles.size(), 1u);
    EXPECT_EQ(j.split, 1);
    EXPECT_EQ(j.split_n, 4u);
    EXPECT_EQ(j.split_ranges, "1-2");
  }
  EXPECT_EQ(s.status.busy_text, "儲存中…");
  // One job at a time.
  apply(SaveDocuments{true});
  EXPECT_EQ(jobs.size(), 1u);

  // Clearing the busy text is what allows the next save to start.
  s.status.busy_text.reset();
  jobs.clear();
  // With marks off no titles are handed to the job.
  s.config.marks = false;
  apply(SaveDocuments{true});
  const SaveJob& all = only_job<SaveJob>();
  ASSERT_EQ(all.documents.size(), 2u);
  EXPECT_EQ(all.documents[0].name, "甲");
  EXPECT_EQ(all.page_lists.size(), 2u);
  EXPECT_TRUE(all.titles.empty());
}

TEST_F(ActionBar, ImagesAndPaperGoWithoutEncryptionOrCompression) {
  add_document("Microsoft Word - 報價單", 2);
  s.config.options.pw_on = s.config.options.no_print = s.config.options.no_copy = true;
  s.config.options.open_pw = "secret";
  // The compression setting and the password and permission flags are set here. The image and
  // print jobs are checked below to come out without them.
  s.config.options.size = 2;
  s.config.options.page_range = "2";
  s.page_view.image_dpi = 300;
  s.output.print_printer = "辦公室";
  s.output.print_copies = 3;
  s.output.print_monochrome = true;

  apply(ExportImages{1});
  {
    const ImageExportJob& j = only_job<ImageExportJob>();
    EXPECT_EQ(j.format, 1);
    EXPECT_EQ(j.dpi, 300u);
    EXPECT_EQ(j.name, "Microsoft Word - 報價單");  // the job cleans it
    EXPECT_EQ(j.options.page_range, "2");
    EXPECT_FALSE(j.options.pw_on || j.options.no_print || j.options.no_copy);
    EXPECT_EQ(j.options.size, 0);
  }
  EXPECT_EQ(s.status.busy_text, "輸出圖片中…");

  s.status.busy_text.reset();
  jobs.clear();
  apply(PrintOnPaper{});
  const PrintJob& p = only_job<PrintJob>();
  EXPECT_EQ(p.name, "Microsoft Word - 報價單");  // the job name as it is
  // The print job keeps the raw name, while its doc_label is the cleaned one.
  EXPECT_EQ(p.options.doc_label, "報價單");
  EXPECT_FALSE(p.options.pw_on || p.options.no_print || p.options.no_copy);
  EXPECT_TRUE(p.options.open_pw.empty());
  EXPECT_EQ(p.options.size, 0);
  EXPECT_EQ(p.printer.printer_name, "辦公室");
  EXPECT_EQ(p.printer.copies, 3);
  EXPECT_TRUE(p.printer.monochrome);
  EXPECT_EQ(p.page_lists.size(), 1u);
  EXPECT_EQ(s.status.busy_text, "送往印表機…");
  EXPECT_EQ(s.config.options.size, 2);  // the window's options stay
}

TEST_F(ActionBar, SaveDialogProposesTheCleanedNameAndKeepsTheJobOptions) {
  add_document("Microsoft Word - 報價單", 2);
  apply(SaveAsChosenName{});
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, DialogKind::kSaveFile);
  // zenity_arguments turns the request into the dialog program's command line. The proposed file
  // is the save folder joined with the cleaned name plus ".pdf".
  auto args = zenity_arguments(dialogs[0]);
  EXPECT_NE(std::find(args.begin(), args.end(), "--filename=" + s.config.dir + "/報價單.pdf"),
            args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), "--confirm-overwrite"), args.end());
  EXPECT_FALSE(fs::exists(s.config.dir));  // no folder check, nothing created
  EXPECT_EQ(config_writes, 0);

  // Cancelled: nothing happens.
  apply_event(s, sv, DialogResult{DialogPurpose::kSaveAs, {}, {}});
  EXPECT_TRUE(jobs.empty());
  EXPECT_FALSE(s.status.busy_text);
  EXPECT_TRUE(s.status.messages.empty());

  // No save folder: the name alone.
  s.config.dir = "";
  apply(SaveAsChosenName{});
  ASSERT_EQ(dialogs.size(), 2u);
  args = zenity_arguments(dialogs[1]);
  EXPECT_NE(std::find(args.begin(), args.end(), "--filename=報價單.pdf"), args.end());

  // A path: the job keeps the range and the password.
  s.config.options.page_range = "2";
  s.config.options.pw_on = true;
  s.config.options.open_pw = "secret";
  s.config.marks = false;
  const fs::path target = env.root() / "chosen" / "x.pdf";
  // Only the path chosen in the dialog starts a SaveAsJob. It carries the current range, password,
  // label and page list, and it clears native_dialog_open.
  apply_event(s, sv, DialogResult{DialogPurpose::kSaveAs, {target}, {}});
  const SaveAsJob& j = only_job<SaveAsJob>();
  EXPECT_EQ(j.target, target);
  EXPECT_EQ(j.pages.size(), 2u);
  EXPECT_EQ(j.options.page_range, "2");
  EXPECT_TRUE(j.options.pw_on);
  EXPECT_EQ(j.options.open_pw, "secret");
  EXPECT_EQ(j.options.doc_label, "報價單");
  EXPECT_TRUE(j.titles.empty());
  EXPECT_EQ(j.page_lists.size(), 1u);
  EXPECT_EQ(s.status.busy_text, "儲存中…");
  EXPECT_FALSE(s.floating.native_dialog_open);
}

TEST_F(ActionBar, TogglesAndThePhoneButton) {
  apply(ToggleSettings{});
  EXPECT_TRUE(s.floating.settings_open);
  EXPECT_EQ(config_writes, 0);
  // Opening the settings writes nothing. Closing them writes the config once.
  apply(ToggleSettings{});  // a close like the window's own close button
  EXPECT_FALSE(s.floating.settings_open);
  EXPECT_EQ(config_writes, 1);
  apply(ToggleRecent{});
  EXPECT_TRUE(s.floating.recent_open);
  apply(ToggleRecent{});
  EXPECT_FALSE(s.floating.recent_open);

  // With no last outputs, sharing does nothing.
  apply(ShareToPhone{});
  EXPECT_TRUE(shared.empty());
  s.output.last_outputs = {"/out/a.pdf", "/out/b.pdf"};
  apply(ShareToPhone{});
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0], s.output.last_outputs);
}

TEST_F(ActionBar, ButtonsFollowTheReadyRule) {
  struct Case {
    const char* what;
    int page_count;  // -1: no document
    bool busy, printer, outputs, ready, print, share;
  };
  // page_count -1 means no document at all. Busy turns off ready and print but not share. Print
  // needs ready and a printer, and share needs only last outputs.
  const std::vector<Case> cases = {
      {"no document", -1, false, true, false, false, false, false},
      {"no pages", 0, false, true, false, false, false, false},
      {"busy", 2, true, true, true, false, false, true},
      {"no printer", 2, false, false, false, true, false, false},
      {"all there", 2, false, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.docs.documents.clear();
    if (c.page_count >= 0) add_document("甲", uint64_t(c.page_count));
    s.status.busy_text = c.busy ? std::optional<std::string>("儲存中…") : std::nullopt;
    s.output.print_printer = c.printer ? "辦公室" : "";
    s.output.last_outputs =
        c.outputs ? std::vector<fs::path>{"/out/a.pdf"} : std::vector<fs::path>{};
    ActionBarModel m = action_bar_model(s);
    EXPECT_EQ(m.ready, c.ready);
    EXPECT_EQ(m.print_enabled, c.print);
    EXPECT_EQ(m.share_enabled, c.share);
    // The share hover text follows whether sharing is enabled.
    EXPECT_EQ(m.share_hover, c.share ? kShareHover : kShareDisabledHover);
  }
  s.output.print_printer = "辦公室";
  // The print hover names the chosen printer.
  EXPECT_EQ(action_bar_model(s).print_hover, "送到：辦公室\n（在右邊「列印到紙」可換）");
  // While the save dialog is up nothing else starts.
  s.status.busy_text.reset();
  // An open save dialog counts as not ready even with no busy text.
  s.floating.native_dialog_open = true;
  EXPECT_FALSE(action_bar_model(s).ready);
}

TEST_F(ActionBar, StatusLineShowsTheNewestAndHoversTwelve) {
  // With no messages there is no status line at all.
  EXPECT_FALSE(action_bar_model(s).status);
  for (int i = 1; i <= 15; ++i) s.status.push_success("訊息 " + std::to_string(i));
  auto line = action_bar_model(s).status;
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text, "訊息 15");
  std::string hover;
  // The hover lists the newest twelve messages, newest first: number 15 down to number 4.
  for (int i = 15; i >= 4; --i) hover += (i == 15 ? "" : "\n") + ("訊息 " + std::to_string(i));
  EXPECT_EQ(line->hover, hover);
  s.status.push_success("兩行\n訊息");
  // A newline in a message becomes a space on the one-line status.
  EXPECT_EQ(action_bar_model(s).status->text, "兩行 訊息");
}

TEST_F(ActionBar, OldMessagesFollowTheTheme) {
  // The messages are pushed under theme 0 and read under theme 3. Their colour comes from their
  // stored kind and the current theme.
  set_current_theme(0);
  s.status.push_failure("失敗");
  s.status.push_success("成功");
  s.status.push("別的", StatusKind::kInfo);
  set_current_theme(3);
  const ThemeRow& now = theme();
  EXPECT_EQ(status_colour(s.status.messages[0].kind, now), now.failure);
  EXPECT_EQ(status_colour(s.status.messages[1].kind, now), now.success);
  EXPECT_EQ(status_colour(s.status.messages[2].kind, now), now.text);
  EXPECT_EQ(action_bar_model(s).status->kind, StatusKind::kInfo);
  EXPECT_NE(kThemePalette[0].failure, now.failure);  // the remap is visible
}

}  // namespace
}  // namespace app
