// The settings page's, quick-save sets window's and recent outputs window's
// rules on AppState with fake effects: the printer grid and header, the
// watch folder's validation and commit, themes, the context menu, sets added
// and deleted, and the recent list's actions on a real recent.txt.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_core.h"
#include "app/app_state.h"
#include "app/apply.h"
#include "app/dialog_request.h"
#include "app/options/options_state.h"
#include "app/printers/printers_intents.h"
#include "app/printers/printers_state.h"
#include "app/recent/recent_files.h"
#include "app/recent/recent_intents.h"
#include "app/recent/recent_state.h"
#include "app/repaint.h"
#include "app/services.h"
#include "app/settings/printer_rows.h"
#include "app/settings/quick_set_logic.h"
#include "app/settings/settings_intents.h"
#include "app/settings/settings_state.h"
#include "app/settings/watch_check.h"
#include "app/ui_event.h"
#include "app/window/floating_state.h"
#include "app/window/session_state.h"
#include "app/window/status_state.h"
#include "app/window/window_intents.h"
#include "config/app_config.h"
#include "config/output_options.h"
#include "config/quick_sets.h"
#include "config/recent_outputs.h"
#include "config/shared_types.h"
#include "printers/printer_probe.h"
#include "support/test_env.h"
#include "util/data_folder.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using config::QuickSet;

// Builds a quick-save set with only its port and name filled in and every other field left at its
// default; the tests below need nothing more to lay out printer rows and set arguments.
QuickSet set_on(uint16_t port, std::string name) {
  QuickSet q;
  q.port = port;
  q.name = std::move(name);
  return q;
}

// ---- pure tables ----

TEST(PrinterRows, StatusButtonsAndGridFollowTheProbe) {
  // One case per row: readiness and any_own go into a fresh PrintersState, base_off is the list
  // handed to offers_install_all, and the last three fields are the expected header text and
  // whether each button is offered.
  struct Row {
    const char* name;
    PrinterReadiness readiness;
    bool any_own;
    std::vector<uint16_t> base_off;
    const char* status;
    bool install_all, remove_all;
  };
  // Before the probe (kUnknown), the header reads the same as when nothing is installed. Having
  // some of our printers while readiness is still kMissing gives the partial text and offers both
  // buttons. kReady hides install-all unless a base port such as 19162 is switched off.
  const Row rows[] = {
      {"before the probe", PrinterReadiness::kUnknown, false, {}, "未安裝", true, false},
      {"nothing installed", PrinterReadiness::kMissing, false, {}, "未安裝", true, false},
      {"some of ours", PrinterReadiness::kMissing, true, {}, "部分安裝", true, true},
      {"ready", PrinterReadiness::kReady, true, {}, "✔ 已安裝", false, true},
      {"ready with one off", PrinterReadiness::kReady, true, {19162}, "✔ 已安裝", true, true},
  };
  for (const auto& r : rows) {
    // SCOPED_TRACE puts the row's name into any failure message, so a failing case can be told
    // apart inside the loop.
    SCOPED_TRACE(r.name);
    PrintersState p;
    p.readiness = r.readiness;
    p.any_own_printer = r.any_own;
    // install_status reduces the state to a status value, and install_status_text turns that value
    // into the header label.
    EXPECT_STREQ(install_status_text(install_status(p)), r.status);
    EXPECT_EQ(offers_install_all(p, r.base_off), r.install_all);
    EXPECT_EQ(offers_remove_all(p), r.remove_all);
  }
}

TEST(PrinterRows, InstalledNeedsExactNameOnExactPort) {
  // Each found printer is a name paired with an address string. Our printers' addresses carry
  // ZEDID_ followed by the port, so a printer counts as installed only when both strings match
  // exactly.
  FoundPrinters found = {{"Quorvel PDF", "ZEDID_19161"},
                         {"quorvel pdf-快存", "ZEDID_19162"},  // other case: not ours
                         {"Quorvel PDF-甲", "ZEDID_19164"},    // another set's port
                         {"Quorvel PDF-乙", "zedid_19165"}};
  // Rows come out as the two base printers (19161, 19162), then one per set in list order (甲 on
  // 19163, 乙 on 19165), which gives four rows.
  auto rows = expected_printers({set_on(19163, "甲"), set_on(19165, "乙")}, found);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].name, "Quorvel PDF");
  EXPECT_TRUE(rows[0].installed);
  EXPECT_FALSE(rows[0].quick_set);
  EXPECT_EQ(rows[1].name, "Quorvel PDF-快存");
  EXPECT_EQ(rows[1].port, 19162);
  // The printer at 19162 is found under the same name in another letter case, so the row stays not
  // installed; the name comparison is case-sensitive.
  EXPECT_FALSE(rows[1].installed);
  EXPECT_EQ(rows[2].name, "Quorvel PDF-甲");
  EXPECT_TRUE(rows[2].quick_set);
  // The found 甲 printer sits on 19164 rather than its set's 19163, so a matching name alone does
  // not count.
  EXPECT_FALSE(rows[2].installed);
  // The only difference is the lower-case address prefix, so the address comparison is
  // case-sensitive as well.
  EXPECT_FALSE(rows[3].installed);
}

// Every row breaks one rule. A source must be an absolute path to an existing real folder, and a
// link to a folder is refused. An output must be a non-blank absolute path. The two must not name
// the same folder once blanks, trailing slashes and doubled slashes are ignored.
TEST(WatchCheck, FirstFailingRuleGivesTheLine) {
  testsupport::TempDir dir;
  const fs::path in = dir.path() / "in";
  fs::create_directories(in);
  // The link points at a real folder, which shows that the source check does not follow links.
  fs::create_directory_symlink(in, dir.path() / "link");
  testsupport::write_file(dir.path() / "file", "x");
  const std::string s = in.string();
  struct Row {
    const char* name;
    std::string source, output;
    WatchCheck want;
  };
  const Row rows[] = {
      {"empty source", "", "/tmp/out", WatchCheck::kNoSource},
      {"missing source", (dir.path() / "gone").string(), "/tmp/out", WatchCheck::kNoSource},
      {"source is a file", (dir.path() / "file").string(), "/tmp/out", WatchCheck::kNoSource},
      {"source is a link to a folder", (dir.path() / "link").string(), "/tmp/out",
       WatchCheck::kNoSource},
      {"relative source", "in", "/tmp/out", WatchCheck::kNoSource},
      {"empty output", s, "  ", WatchCheck::kNoOutput},
      {"relative output", s, "out", WatchCheck::kNoOutput},
      {"same folder with a trailing slash", s, s + "/", WatchCheck::kSameFolder},
      {"same folder with blanks and a double slash", " " + s + " ", dir.path().string() + "//in",
       WatchCheck::kSameFolder},
      {"good, output need not exist", s, (dir.path() / "out").string(), WatchCheck::kOk},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(check_watch_folders(r.source, r.output), r.want);
  }
  // Each failing result has its own message line; kOk is never shown as text.
  EXPECT_STREQ(watch_check_text(WatchCheck::kNoSource), "請選擇存在的來源資料夾");
  EXPECT_STREQ(watch_check_text(WatchCheck::kNoOutput), "請選擇輸出資料夾");
  EXPECT_STREQ(watch_check_text(WatchCheck::kSameFolder), "來源與輸出不能是同一個資料夾");
}

// Default options give the "no effects" line. Enabled effects are joined with 、 in a fixed order:
// the watermark with its text quoted, the crop as width x height in mm, then pages per sheet.
TEST(QuickSetLogic, EffectsLine) {
  config::OutputOptions o;
  EXPECT_EQ(quick_set_effects(o), "不加任何效果");
  o.wm_on = true;
  o.wm_text = "機密文件";
  o.crop_on = true;
  o.crop_w = 100;
  o.crop_h = 60;
  o.nup = 4;
  EXPECT_EQ(quick_set_effects(o), "浮水印「機密文件」、裁切 100x60mm、一張放 4 頁");

  struct Row {
    const char* name;
    void (*set)(config::OutputOptions&);
    const char* want;
  };
  // Each row starts from default options and changes one group of fields. Crop sizes print without
  // trailing zeros (12.5, 0.1), and the orient and size values each pick their own wording.
  const Row rows[] = {
      {"crop 12.5",
       [](config::OutputOptions& x) { x.crop_on = true, x.crop_w = 12.5f, x.crop_h = 0.1f; },
       "裁切 12.5x0.1mm"},
      {"orient 1", [](config::OutputOptions& x) { x.orient = 1; }, "全部直式"},
      {"orient 7", [](config::OutputOptions& x) { x.orient = 7; }, "全部橫式"},
      {"size 1", [](config::OutputOptions& x) { x.size = 1; }, "壓縮一般"},
      {"size 9", [](config::OutputOptions& x) { x.size = 9; }, "壓縮最小"},
      {"the rest in order",
       [](config::OutputOptions& x) {
         // The chained assignment turns on all six flags at once, and the expected line lists them
         // in the function's fixed order, whatever order they were set in.
         x.num_on = x.stamp_on = x.paper_on = x.hf_on = x.gray = x.nobg = true;
       },
       "頁碼、印章、信紙底圖、頁首頁尾、灰階、去底色"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    config::OutputOptions x;
    r.set(x);
    EXPECT_EQ(quick_set_effects(x), r.want);
  }
}

TEST(QuickSetLogic, FirstFreePort) {
  // With no sets, the first port after the two base ports (19161, 19162) is returned.
  EXPECT_EQ(first_free_set_port({}), 19163);
  // Gaps are filled first: with 19163 and 19165 taken, 19164 comes back.
  EXPECT_EQ(first_free_set_port({set_on(19163, "a"), set_on(19165, "b")}), 19164);
  std::vector<QuickSet> all;
  // This fills all 37 set ports, 19163 through 19199, so no port is left and the optional comes
  // back empty.
  for (uint16_t p = 19163; p <= 19199; ++p) all.push_back(set_on(p, std::to_string(p)));
  EXPECT_FALSE(first_free_set_port(all));
  // Index 36 holds 19199, the last port, so removing it frees exactly that port.
  all.erase(all.begin() + 36);
  EXPECT_EQ(first_free_set_port(all), 19199);
}

// The comparison goes by printer name only: each set needs a printer named after it on some own
// port. An own-port printer that belongs to no set also counts as a mismatch, while base ports and
// foreign printers are ignored.
TEST(QuickSetLogic, UpdateOfferComparesSetPrintersByName) {
  const std::vector<QuickSet> sets = {set_on(19163, "甲"), set_on(19164, "乙")};
  struct Row {
    const char* name;
    FoundPrinters found;
    bool mismatch;
  };
  const Row rows[] = {
      {"all there", {{"Quorvel PDF-甲", "ZEDID_19163"}, {"Quorvel PDF-乙", "ZEDID_19164"}}, false},
      {"a set printer on another set's port",
       {{"Quorvel PDF-甲", "ZEDID_19164"}, {"Quorvel PDF-乙", "ZEDID_19163"}},
       false},
      {"one missing", {{"Quorvel PDF-甲", "ZEDID_19163"}}, true},
      {"a stray own port",
       {{"Quorvel PDF-甲", "ZEDID_19163"},
        {"Quorvel PDF-乙", "ZEDID_19164"},
        {"舊", "ZEDID_19170"}},
       true},
      {"base ports and other printers ignored",
       {{"Quorvel PDF-甲", "ZEDID_19163"},
        {"Quorvel PDF-乙", "ZEDID_19164"},
        {"x", "ZEDID_19161"},
        {"y", "ZEDID_19162"},
        {"HP", "ipp://hp/ipp"}},
       false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(set_printers_mismatch(sets, r.found), r.mismatch);
  }
  // With no sets, a base-port printer alone is no mismatch, but a set-style printer on a set port
  // is.
  EXPECT_FALSE(set_printers_mismatch({}, {{"Quorvel PDF", "ZEDID_19161"}}));
  EXPECT_TRUE(set_printers_mismatch({}, {{"Quorvel PDF-x", "ZEDID_19180"}}));
}

// options_for_set keeps the effects (watermark, n-up) and clears the fields tied to a single job:
// page range, password flag and text, print and copy blocks, and document label.
TEST(QuickSetLogic, SetCopiesNoJobFields) {
  config::OutputOptions panel;
  panel.page_range = "1-3";
  panel.pw_on = true;
  panel.open_pw = "secret";
  panel.no_print = panel.no_copy = true;
  panel.doc_label = "報價";
  panel.wm_on = true;
  panel.nup = 2;
  config::OutputOptions o = options_for_set(panel);
  EXPECT_TRUE(o.page_range.empty());
  EXPECT_FALSE(o.pw_on);
  EXPECT_TRUE(o.open_pw.empty());
  EXPECT_FALSE(o.no_print || o.no_copy);
  EXPECT_TRUE(o.doc_label.empty());
  EXPECT_TRUE(o.wm_on);
  EXPECT_EQ(o.nup, 2);
  EXPECT_EQ(panel.open_pw, "secret");  // the panel keeps its own
}

// Only an absolute path to a regular file counts, and the path must not itself be a link. A link
// to a real file, a folder, a missing file and a relative path are all refused.
TEST(RecentFiles, ExistsMeansAnAbsoluteRegularFileItself) {
  testsupport::TempDir dir;
  const fs::path file = dir.path() / "報價單.pdf";
  testsupport::write_file(file, "%PDF");
  fs::create_symlink(file, dir.path() / "link.pdf");
  EXPECT_TRUE(recent_file_exists(file));
  EXPECT_FALSE(recent_file_exists(dir.path() / "link.pdf"));
  EXPECT_FALSE(recent_file_exists(dir.path()));
  EXPECT_FALSE(recent_file_exists(dir.path() / "gone.pdf"));
  EXPECT_FALSE(recent_file_exists(fs::relative(file, fs::current_path())));
  EXPECT_EQ(recent_file_name(file), "報價單.pdf");
  // A name byte that is not valid UTF-8 is replaced in the shown name rather than passed through.
  EXPECT_EQ(recent_file_name("/a/b\xff.pdf"), "b\xEF\xBF\xBD.pdf");
  // A path ending in a slash has no file-name part, so the shown name is empty.
  EXPECT_EQ(recent_file_name("/a/"), "");
}

// ---- rules with fake effects ----

struct Fakes {
  // Services is a table of callbacks. Each fake records its call here instead of touching the
  // desktop, the agent or the printers, so tests can count and inspect what a rule asked for.
  Services s;
  // Counters that tests compare before and after an action. They are shared by every AppState made
  // from this fixture.
  int config_saves = 0, agent_starts = 0, menu_syncs = 0, dialogs = 0;
  // Each autostart request's value, kept in call order.
  std::vector<bool> autostart;
  std::vector<uint8_t> themes;
  std::vector<PrinterSetupRequest> setups;
  std::vector<fs::path> opened, revealed, shown;
  std::vector<std::vector<fs::path>> shares;
  // A copy of the config from the latest save_config call; config_saves tells how many calls there
  // were.
  config::AppConfig saved;
  // What agent_running reports; a test sets it to true to act as if the agent were already up.
  bool agent_up = false;

  Fakes() {
    s.load_config = [] { return config::default_app_config(); };
    s.save_config = [this](const config::AppConfig& c) {
      ++config_saves;
      saved = c;
    };
    // Quick sets go through the real load and save functions, so presets.txt lands in the isolated
    // data folder and tests can read it back with config::load_quick_sets.
    s.load_quick_sets = [] { return config::load_quick_sets(); };
    s.save_quick_sets = [](const std::vector<QuickSet>& q) { config::save_quick_sets(q); };
    s.start_context_menu_sync = [this](bool) { ++menu_syncs; };
    // The probe never reports back, so readiness stays whatever new_app_state set.
    s.start_printer_probe = [](JobLink) {};
    s.start_printer_setup = [this](PrinterSetupRequest r, JobLink) {
      setups.push_back(std::move(r));
    };
    s.inbox_folder = [] { return fs::path(); };
    s.set_autostart = [this](bool on) { autostart.push_back(on); };
    s.agent_running = [this] { return agent_up; };
    s.start_agent_process = [this] { ++agent_starts; };
    s.apply_theme = [this](uint8_t i) { themes.push_back(i); };
    s.shell_open = [this](const fs::path& p, JobLink) { opened.push_back(p); };
    s.reveal_file = [this](const fs::path& p) { revealed.push_back(p); };
    s.show_in_file_manager = [this](const fs::path& p) { shown.push_back(p); };
    s.start_phone_share = [this](std::vector<fs::path> p, JobLink) {
      shares.push_back(std::move(p));
    };
    // Dialogs are only counted; tests deliver the chosen paths afterwards through apply_event with
    // a DialogResult.
    s.open_dialog = [this](DialogRequest, JobLink) { ++dialogs; };
    s.office_status_text = [] { return std::string("轉檔使用：LibreOffice"); };
    s.context_menu_kinds = [] { return std::vector<std::string>{"docx"}; };
  }
};

class SettingsRules : public ::testing::Test {
 protected:
  // Passing a shot path starts the state in screenshot mode, where the desktop and agent effects
  // are skipped (see ScreenshotModeLeavesDesktopAndAgentAlone).
  AppState make(std::optional<std::string> shot = std::nullopt) {
    config::StartRequest req;
    req.shot = std::move(shot);
    return new_app_state(std::move(req), fake.s, RepaintHandle(), SteadyClock::now());
  }
  template <class T>
  void act(AppState& s, T intent) {
    apply_now(s, fake.s, std::move(intent));
  }
  // Reads presets.txt from the data folder, or gives an empty string while no set has been
  // written.
  std::string presets() {
    fs::path p = util::data_folder().path / "presets.txt";
    return fs::exists(p) ? testsupport::read_file(p) : std::string();
  }
  // Declared before fake, so it is built first and destroyed last.
  testsupport::IsolatedEnv env;
  Fakes fake;
};

TEST_F(SettingsRules, GridRemoveAndAddBackEditBaseOffAndInstall) {
  AppState s = make();
  // Removing base printer 19162 puts it in base_off, saves the config once and starts an install
  // whose arguments switch that port off. The busy text then marks a set-up as running.
  act(s, PrinterRowAction{19162, PrinterRowKind::kRemove});
  EXPECT_EQ(s.config.base_off, std::vector<uint16_t>{19162});
  EXPECT_EQ(fake.config_saves, 1);
  EXPECT_EQ(fake.saved.base_off, std::vector<uint16_t>{19162});
  ASSERT_EQ(fake.setups.size(), 1u);
  EXPECT_TRUE(fake.setups[0].install);
  EXPECT_EQ(fake.setups[0].extra_args, std::vector<std::string>{"off:19162"});
  EXPECT_EQ(s.status.busy_text, "安裝中…請在跳出的視窗按「是」");

  // While the set-up runs, nothing more starts.
  act(s, PrinterRowAction{19161, PrinterRowKind::kRemove});
  // Busy text is set, so this install-all and the row action before it are both dropped: no set-up
  // starts and base_off is unchanged.
  act(s, InstallAllPrinters{});
  EXPECT_EQ(fake.setups.size(), 1u);
  EXPECT_EQ(s.config.base_off, std::vector<uint16_t>{19162});

  // Clearing the busy text stands in for the set-up having finished.
  s.status.busy_text.reset();
  // An already-off port is not added again, though a set-up still starts; this accounts for the
  // second of the three counted below.
  act(s, PrinterRowAction{19162, PrinterRowKind::kRemove});  // never twice
  EXPECT_EQ(s.config.base_off, std::vector<uint16_t>{19162});
  s.status.busy_text.reset();
  s.config.base_off = {19162, 19161, 19162};
  // {19162, 19161, 19162} becomes {19161}: adding back removes every copy of the port, and this is
  // the third set-up.
  act(s, PrinterRowAction{19162, PrinterRowKind::kAddBack});  // every occurrence
  EXPECT_EQ(s.config.base_off, std::vector<uint16_t>{19161});
  EXPECT_EQ(fake.setups.size(), 3u);

  s.status.busy_text.reset();
  // Install-all empties base_off, saves that, and starts a fourth set-up.
  act(s, InstallAllPrinters{});
  EXPECT_TRUE(s.config.base_off.empty());
  EXPECT_TRUE(fake.saved.base_off.empty());
  EXPECT_EQ(fake.setups.size(), 4u);
}

TEST_F(SettingsRules, GridRemoveOnASetRowDeletesTheSet) {
  config::save_quick_sets({set_on(19163, "甲"), set_on(19164, "乙")});
  AppState s = make();
  ASSERT_EQ(s.options.quick_sets.size(), 2u);
  // On a set's row, removing deletes the set from state and from presets.txt but leaves base_off
  // alone.
  act(s, PrinterRowAction{19163, PrinterRowKind::kRemove});
  ASSERT_EQ(s.options.quick_sets.size(), 1u);
  EXPECT_EQ(config::load_quick_sets().size(), 1u);
  EXPECT_EQ(config::load_quick_sets()[0].name, "乙");
  EXPECT_TRUE(s.config.base_off.empty());
  ASSERT_EQ(fake.setups.size(), 1u);
  // One argument per item: the remaining set only.
  EXPECT_EQ(fake.setups[0].extra_args, std::vector<std::string>{"19164:乙"});
}

TEST_F(SettingsRules, SetupArgumentsAreOneItemEach) {
  // The name holds quotes and dashes; each set still travels as one "port:name" item exactly as
  // typed, so it cannot split into extra arguments.
  config::save_quick_sets({set_on(19163, "A \"x\" --admin-remove"), set_on(19164, "B")});
  AppState s = make();
  s.config.base_off = {19162};
  act(s, InstallPrinters{});
  ASSERT_EQ(fake.setups.size(), 1u);
  // Sets come first in list order, then one "off:port" item per base_off entry.
  EXPECT_EQ(fake.setups[0].extra_args,
            (std::vector<std::string>{"19163:A \"x\" --admin-remove", "19164:B", "off:19162"}));
  s.status.busy_text.reset();
  // Removing sends no items, marks the request as not an install, and shows the removal busy text.
  act(s, RemovePrinters{});
  EXPECT_FALSE(fake.setups[1].install);
  EXPECT_TRUE(fake.setups[1].extra_args.empty());
  EXPECT_EQ(s.status.busy_text, "移除中…請在跳出的視窗按「是」");
}

TEST_F(SettingsRules, SetupNotStartedSaysWhy) {
  AppState s = make();
  // Runs twice: an empty message falls back to the default "no administrator consent" line, while
  // a non-empty one is shown as given.
  for (const char* message : {"", printers::kNoPkexecText}) {
    s.status.busy_text = "安裝中…請在跳出的視窗按「是」";
    // A result flagged as not started clears the busy text and adds a failure line, so the buttons
    // work again.
    apply_event(s, fake.s, config::SetupResult{message, std::nullopt, true});
    EXPECT_FALSE(s.status.busy_text);
    EXPECT_EQ(s.status.messages.back().message,
              *message ? message : "沒有取得管理員同意，未做任何變更");
    EXPECT_EQ(s.status.messages.back().kind, StatusKind::kFailure);
  }
}

TEST_F(SettingsRules, WatchFolderTypingWritesNothingUntilEditingEnds) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "in");
  AppState s = make();
  // Turning watching on saves at once, but with no folders yet neither the agent nor autostart is
  // touched.
  act(s, SetWatchOn{true});
  ASSERT_EQ(fake.config_saves, 1);
  EXPECT_EQ(fake.agent_starts, 0);  // no folders yet
  EXPECT_TRUE(fake.autostart.empty());

  // Each keystroke of "/" and then the source: a draft only.
  for (std::string typed : {std::string("/"), dir.path().string(), (dir.path() / "in").string()}) {
    // Each keystroke only replaces the draft. A half-typed path such as "/" is never validated or
    // saved.
    act(s, TypeWatchFolder{WatchField::kSource, typed});
  }
  EXPECT_EQ(fake.config_saves, 1);
  EXPECT_TRUE(s.config.watch_in.empty());
  EXPECT_EQ(s.settings.watch_in_draft, (dir.path() / "in").string());

  // Committing moves the draft into the config, saves, and clears the draft.
  act(s, CommitWatchFolder{WatchField::kSource});
  EXPECT_EQ(fake.config_saves, 2);
  EXPECT_EQ(fake.saved.watch_in, (dir.path() / "in").string());
  EXPECT_FALSE(s.settings.watch_in_draft);
  EXPECT_EQ(fake.agent_starts, 0);  // the output is still missing

  act(s, TypeWatchFolder{WatchField::kOutput, "/"});
  // "/" is absolute and differs from the source, so both folders now pass; the agent starts once
  // and autostart is switched on.
  act(s, CommitWatchFolder{WatchField::kOutput});
  EXPECT_EQ(fake.saved.watch_out, "/");
  EXPECT_EQ(fake.agent_starts, 1);
  EXPECT_EQ(fake.autostart, std::vector<bool>{true});

  fake.agent_up = true;
  // With the agent reported as running, a watch change saves and asks for autostart again but
  // starts no second agent.
  act(s, SetWatchOrient{2});
  EXPECT_EQ(fake.saved.watch_orient, 2);
  EXPECT_EQ(fake.agent_starts, 1);  // already running
  EXPECT_EQ(fake.autostart.size(), 2u);

  // An unchanged commit writes nothing.
  int saves = fake.config_saves;
  // Committing a draft equal to the stored value writes nothing.
  act(s, TypeWatchFolder{WatchField::kOutput, "/"});
  act(s, CommitWatchFolder{WatchField::kOutput});
  EXPECT_EQ(fake.config_saves, saves);
}

TEST_F(SettingsRules, FolderPickCommitsAtOnce) {
  testsupport::TempDir dir;
  AppState s = make();
  act(s, TypeWatchFolder{WatchField::kOutput, "/half"});
  // A pick opens one dialog; the chosen path arrives later as a DialogResult.
  act(s, PickWatchFolder{WatchField::kOutput});
  EXPECT_EQ(fake.dialogs, 1);
  DialogResult r{DialogPurpose::kWatchOutput, {dir.path()}, {}};
  // A picked folder is committed at once: it replaces the half-typed draft "/half", updates the
  // config and saves.
  apply_event(s, fake.s, r);
  EXPECT_EQ(s.config.watch_out, dir.path().string());
  EXPECT_FALSE(s.settings.watch_out_draft);
  EXPECT_EQ(fake.saved.watch_out, dir.path().string());
  // A cancelled pick changes nothing.
  act(s, PickWatchFolder{WatchField::kSource});
  // An empty path list means the dialog was cancelled, so the source stays empty.
  apply_event(s, fake.s, DialogResult{DialogPurpose::kWatchSource, {}, {}});
  EXPECT_TRUE(s.config.watch_in.empty());
}

TEST_F(SettingsRules, ScreenshotModeLeavesDesktopAndAgentAlone) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "in");
  // A shot path makes this a screenshot-mode state.
  AppState s = make("/tmp/x.png");
  s.config.watch_in = (dir.path() / "in").string();
  s.config.watch_out = (dir.path() / "out").string();
  int syncs = fake.menu_syncs;
  // In screenshot mode the switch is saved and shown in state, but no context-menu sync starts.
  act(s, SetContextMenu{true});
  EXPECT_EQ(fake.config_saves, 1);
  EXPECT_TRUE(fake.saved.menu);
  EXPECT_TRUE(s.printers.context_menu_on);
  EXPECT_EQ(fake.menu_syncs, syncs);
  // Both folders are set (the output need not exist), yet screenshot mode starts no agent and asks
  // for no autostart.
  act(s, SetWatchOn{true});
  EXPECT_EQ(fake.config_saves, 2);
  EXPECT_TRUE(fake.autostart.empty());
  EXPECT_EQ(fake.agent_starts, 0);

  // A second state from the same fakes, without a shot, syncs the menu once; the counter is
  // shared, so it is compared to its own before-value.
  AppState live = make();
  syncs = fake.menu_syncs;
  act(live, SetContextMenu{true});
  EXPECT_EQ(fake.menu_syncs, syncs + 1);
}

TEST_F(SettingsRules, ThemeClickOnAnotherThemeOnly) {
  AppState s = make();
  s.config.theme = 3;
  // Clicking the current theme neither applies nor saves.
  act(s, PickTheme{3});
  EXPECT_TRUE(fake.themes.empty());
  EXPECT_EQ(fake.config_saves, 0);
  act(s, PickTheme{0});
  EXPECT_EQ(fake.themes, std::vector<uint8_t>{0});
  EXPECT_EQ(fake.saved.theme, 0);
}

TEST_F(SettingsRules, RuleAndQuickSwitchesWaitForTheNextWrite) {
  AppState s = make();
  act(s, SetFileNameRule{"{日期}-{名稱}"});
  act(s, SetQuickOpts{true});
  act(s, SetQuickShow{false});
  // The file-name rule and both quick switches change state only; nothing is saved yet.
  EXPECT_EQ(fake.config_saves, 0);
  EXPECT_EQ(s.config.rule, "{日期}-{名稱}");
  act(s, OpenQuickSets{});
  EXPECT_TRUE(s.floating.sets_open);
  // Closing the settings window writes once, carrying all three pending changes, while opening the
  // sets window in between saved nothing.
  act(s, CloseFloating{FloatingWindow::kSettings});
  EXPECT_EQ(fake.config_saves, 1);
  EXPECT_EQ(fake.saved.rule, "{日期}-{名稱}");
  EXPECT_TRUE(fake.saved.quick_opts);
  EXPECT_FALSE(fake.saved.quick_show);
}

TEST_F(SettingsRules, AddingASetTakesSettingsAndPanelButNoJobFields) {
  config::save_quick_sets({set_on(19163, "甲"), set_on(19165, "乙")});
  AppState s = make();
  s.config.dir = "/home/u/文件";
  s.config.rule = "{名稱}-{序號}";
  s.config.options.wm_on = true;
  s.config.options.open_pw = "pw";
  s.config.options.pw_on = true;
  s.config.options.page_range = "2";
  // Blanks around the typed name are trimmed before the set is added.
  act(s, TypeNewSetName{"  加浮水印 "});
  act(s, AddQuickSet{});
  ASSERT_EQ(s.options.quick_sets.size(), 3u);
  const QuickSet& q = s.options.quick_sets.back();
  EXPECT_EQ(q.name, "加浮水印");
  // Ports 19163 and 19165 are taken, so the new set fills the gap at 19164.
  EXPECT_EQ(q.port, 19164);
  EXPECT_EQ(q.folder, "/home/u/文件");
  EXPECT_EQ(q.rule, "{名稱}-{序號}");
  EXPECT_TRUE(q.options.wm_on);
  // The folder and rule come from the settings and the effects from the panel, but the password
  // and page range are dropped.
  EXPECT_TRUE(q.options.open_pw.empty());
  EXPECT_FALSE(q.options.pw_on);
  EXPECT_TRUE(q.options.page_range.empty());
  EXPECT_TRUE(s.options.new_set_name.empty());
  EXPECT_NE(presets().find("加浮水印"), std::string::npos);
  // The panel's password never reaches presets.txt.
  EXPECT_EQ(presets().find("pw"), std::string::npos);
  ASSERT_EQ(fake.setups.size(), 1u);
  // The set-up lists every set in list order, so the new set comes last even though its port sits
  // between the others.
  EXPECT_EQ(fake.setups[0].extra_args,
            (std::vector<std::string>{"19163:甲", "19165:乙", "19164:加浮水印"}));

  // A refused name adds nothing.
  s.status.busy_text.reset();
  // A name an existing set already has is refused: nothing is added, the name stays in the box and
  // no set-up starts.
  act(s, TypeNewSetName{"甲"});
  act(s, AddQuickSet{});
  EXPECT_EQ(s.options.quick_sets.size(), 3u);
  EXPECT_EQ(s.options.new_set_name, "甲");
  EXPECT_EQ(fake.setups.size(), 1u);
}

TEST_F(SettingsRules, SetEditsWriteAtOnceAndOnlyAddDeleteUpdateInstall) {
  config::save_quick_sets({set_on(19163, "甲"), set_on(19164, "乙")});
  AppState s = make();
  // Rule, folder and panel-copy edits rewrite presets.txt at once and never start a printer
  // set-up.
  act(s, SetQuickSetRule{1, "{名稱}x"});
  EXPECT_EQ(config::load_quick_sets()[1].rule, "{名稱}x");
  act(s, SetQuickSetFolder{0, "/srv/甲"});
  EXPECT_EQ(config::load_quick_sets()[0].folder, "/srv/甲");
  s.config.options.gray = true;
  s.config.options.open_pw = "pw";
  act(s, CopyPanelOptionsToSet{0});
  EXPECT_TRUE(config::load_quick_sets()[0].options.gray);
  // Copying the panel strips job fields, as options_for_set does.
  EXPECT_TRUE(s.options.quick_sets[0].options.open_pw.empty());
  EXPECT_TRUE(fake.setups.empty());

  // Busy: deleting, adding and updating wait; edits go on.
  s.status.busy_text = "安裝中…請在跳出的視窗按「是」";
  // While busy, delete, update and add are ignored, while the rule edit after them is still
  // written.
  act(s, DeleteQuickSet{0});
  act(s, UpdateSetPrinters{});
  act(s, TypeNewSetName{"丙"});
  act(s, AddQuickSet{});
  act(s, SetQuickSetRule{0, "b"});
  EXPECT_EQ(s.options.quick_sets.size(), 2u);
  EXPECT_EQ(config::load_quick_sets()[0].rule, "b");
  EXPECT_TRUE(fake.setups.empty());

  s.status.busy_text.reset();
  // Once not busy, deleting set 0 leaves only 乙, writes that, and starts a set-up with the
  // remaining set.
  act(s, DeleteQuickSet{0});
  ASSERT_EQ(s.options.quick_sets.size(), 1u);
  EXPECT_EQ(config::load_quick_sets().size(), 1u);
  ASSERT_EQ(fake.setups.size(), 1u);
  EXPECT_EQ(fake.setups[0].extra_args, std::vector<std::string>{"19164:乙"});
  s.status.busy_text.reset();
  // An index past the end does nothing and starts nothing.
  act(s, DeleteQuickSet{5});  // stale index: nothing
  EXPECT_EQ(fake.setups.size(), 1u);
  // Update starts a set-up for the current sets on demand.
  act(s, UpdateSetPrinters{});
  EXPECT_EQ(fake.setups.size(), 2u);
}

TEST_F(SettingsRules, SetFolderPickLandsOnTheSameSetAfterADelete) {
  config::save_quick_sets({set_on(19163, "甲"), set_on(19164, "乙")});
  AppState s = make();
  // The pick is made for 乙 at index 1; its result still lands on 乙 after the set before it is
  // erased.
  act(s, PickQuickSetFolder{1});
  s.options.quick_sets.erase(s.options.quick_sets.begin());  // deleted meanwhile
  apply_event(s, fake.s, DialogResult{DialogPurpose::kQuickSetFolder, {"/srv/乙"}, {}});
  EXPECT_EQ(s.options.quick_sets[0].folder, "/srv/乙");
  EXPECT_EQ(config::load_quick_sets()[0].folder, "/srv/乙");
}

class RecentRules : public SettingsRules {
 protected:
  // recent.txt in the isolated data folder, the file the recent-output rules read and rewrite.
  fs::path recent_txt() { return util::data_folder().path / "recent.txt"; }
  // Writes a small file under the test root's out folder and returns its absolute path, so
  // recent_file_exists accepts it.
  fs::path file(const std::string& name) {
    fs::path p = env.root() / "out" / name;
    testsupport::write_file(p, "%PDF-1.4");
    return p;
  }
};

TEST_F(RecentRules, RemoveDropsEveryLineOfThePathAndKeepsTheFile) {
  fs::path a = file("a.pdf"), b = file("b.pdf");
  fs::create_directories(util::data_folder().path);
  // Each line is a time, a tab and a path; a.pdf appears on two lines.
  testsupport::write_file(recent_txt(), "2026-01-02 10:00\t" + a.string() + "\n2026-01-02 09:00\t" +
                                            b.string() + "\n2026-01-01 09:00\t" + a.string() +
                                            "\n");
  AppState s = make();
  // Removing a path drops all its lines, keeps other entries, and leaves the file itself on disk.
  act(s, RemoveRecentOutput{a});
  auto list = config::load_recent_outputs();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, b.string());
  EXPECT_TRUE(fs::exists(a));
}

TEST_F(RecentRules, ClearSaysClearedOnlyWhenTheListIsGone) {
  fs::path a = file("a.pdf");
  config::add_recent_outputs({a});
  AppState s = make();
  // Clearing deletes recent.txt and keeps the listed files, then reports success.
  act(s, ClearRecentOutputs{});
  EXPECT_FALSE(fs::exists(recent_txt()));
  EXPECT_TRUE(fs::exists(a));
  ASSERT_EQ(s.status.messages.size(), 1u);
  EXPECT_EQ(s.status.messages[0].message, "最近輸出紀錄已清空（檔案都還在）");
  EXPECT_EQ(s.status.messages[0].kind, StatusKind::kSuccess);

  // No list at all counts as cleared.
  act(s, ClearRecentOutputs{});
  EXPECT_EQ(s.status.messages.back().message, "最近輸出紀錄已清空（檔案都還在）");

  // recent.txt that cannot be deleted (here: a folder with something in it).
  fs::create_directories(recent_txt() / "x");
  act(s, ClearRecentOutputs{});
  EXPECT_TRUE(fs::exists(recent_txt()));
  EXPECT_NE(s.status.messages.back().message, "最近輸出紀錄已清空（檔案都還在）");
  EXPECT_EQ(s.status.messages.back().kind, StatusKind::kFailure);
}

TEST_F(RecentRules, OpenRevealShareOnlyForAFileThatIsThere) {
  fs::path a = file("報價單.pdf");
  fs::path gone = env.root() / "out" / "gone.pdf";
  AppState s = make();
  // The missing file and the relative path are ignored by all three actions; only the existing
  // absolute file reaches the fakes.
  for (const fs::path& p : {gone, fs::path("rel.pdf"), a}) {
    act(s, OpenRecentOutput{p});
    act(s, RevealRecentOutput{p});
    act(s, ShareRecentOutput{p});
  }
  EXPECT_EQ(fake.opened, std::vector<fs::path>{a});
  EXPECT_EQ(fake.revealed, std::vector<fs::path>{a});
  ASSERT_EQ(fake.shares.size(), 1u);
  EXPECT_EQ(fake.shares[0], std::vector<fs::path>{a});
  // Sharing also records the file as the pending share request in state, next to the one-file list
  // sent to start_phone_share.
  EXPECT_EQ(s.recent.share_request, a);
}

}  // namespace
}  // namespace app
