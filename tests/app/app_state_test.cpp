// AppState rules without a window: status messages, page-list equality, the
// effect of every UiEvent, closing, screenshot mode, start-up overrides and
// the exit hook. Side effects go to a fake Services table.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_core.h"
#include "app/app_state.h"
#include "app/apply.h"
#include "app/channel.h"
#include "app/documents/documents_intents.h"
#include "app/documents/documents_state.h"
#include "app/intent.h"
#include "app/options/options_state.h"
#include "app/output/output_state.h"
#include "app/page_view/page_view_state.h"
#include "app/printers/printers_state.h"
#include "app/repaint.h"
#include "app/services.h"
#include "app/theme.h"
#include "app/ui_event.h"
#include "app/window/floating_state.h"
#include "app/window/session_state.h"
#include "app/window/status_state.h"
#include "app/window/window_intents.h"
#include "config/app_config.h"
#include "config/output_naming.h"
#include "config/output_options.h"
#include "config/quick_sets.h"
#include "config/shared_types.h"
#include "platform/image_codec.h"
#include "platform/process.h"
#include "support/page_refs.h"
#include "support/test_env.h"
#include "util/job_name_file.h"
#include "util/result.h"
#include "util/stale_work_files.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A Services table whose hooks count or record every call. Start-up calls (probe, inbox scan, menu
// sync) can therefore be counted per test.
struct FakeServices {
  Services s;
  int probes = 0, saves = 0, opens = 0, reveals = 0, focus = 0, agent_starts = 0, agent_closes = 0;
  int menu_syncs = 0, inbox_scans = 0, textures = 0;
  std::optional<RenderChannel::Receiver> renderer;
  // Whether the renderer was told to stop.
  bool renderer_stopped() {
    // Drains every message queued for the renderer, stopping at a RenderStop. It is false when no
    // renderer was started or no stop was sent. Drained messages are gone for later calls.
    if (!renderer) return false;
    while (auto m = renderer->try_recv()) {
      if (std::holds_alternative<RenderStop>(*m)) return true;
    }
    return false;
  }
  std::vector<bool> autostart;
  std::vector<fs::path> opened, added, recent;
  bool agent_up = false;
  int seq = 0;

  FakeServices() {
    s.load_config = [] { return config::default_app_config(); };
    s.save_config = [this](const config::AppConfig&) { ++saves; };
    s.load_quick_sets = [] { return std::vector<config::QuickSet>{}; };
    // Replaces the first {名稱} with the title and the first {序號} with a counter padded to three
    // digits. The first numbered name gets 001, the second 002.
    s.name_by_rule = [this](const std::string& rule, const std::string& title) {
      std::string out = rule;
      auto at = out.find("{名稱}");
      if (at != std::string::npos) out.replace(at, std::string("{名稱}").size(), title);
      at = out.find("{序號}");
      if (at != std::string::npos) {
        char num[16];
        std::snprintf(num, sizeof num, "%03d", ++seq);
        out.replace(at, std::string("{序號}").size(), num);
      }
      return config::RuleName{title, out};
    };
    s.add_recent_outputs = [this](const std::vector<fs::path>& p) {
      recent.insert(recent.end(), p.begin(), p.end());
    };
    s.shell_open = [this](const fs::path& p, JobLink) {
      ++opens;
      opened.push_back(p);
    };
    s.show_in_file_manager = [this](const fs::path&) { ++reveals; };
    s.set_autostart = [this](bool on) { autostart.push_back(on); };
    s.agent_running = [this] { return agent_up; };
    s.start_agent_process = [this] { ++agent_starts; };
    s.ask_agent_to_close = [this] { ++agent_closes; };
    s.start_context_menu_sync = [this](bool) { ++menu_syncs; };
    s.start_printer_probe = [this](JobLink) { ++probes; };
    s.start_printer_setup = [](PrinterSetupRequest, JobLink) {};
    s.start_page_renderer = [this](RenderChannel::Receiver r, RenderChannel::Sender, JobLink) {
      renderer = std::move(r);
    };
    s.start_conversion_job = [this](ConversionRequest r, JobLink) {
      added.insert(added.end(), r.files.begin(), r.files.end());
    };
    // Each scan is counted. The empty path it returns means the inbox is never read.
    s.inbox_folder = [this] {
      ++inbox_scans;
      return fs::path();
    };
    s.start_phone_share = [](std::vector<fs::path>, JobLink) {};
    s.office_status_text = [] { return std::string(); };
    s.restore_and_focus = [this] { ++focus; };
    // Counts the textures made and returns a null one.
    s.create_texture = [this](const platform::RgbaImage&) {
      ++textures;
      return std::shared_ptr<Texture>();
    };
  }
};

class AppStateTest : public ::testing::Test {
 protected:
  // Builds the state the way the program does, from a start request with an optional screenshot
  // target and key/value overrides. t0 is the start time that the clock-based tests count from.
  AppState make(std::optional<std::string> shot = std::nullopt,
                std::vector<std::pair<std::string, std::string>> sets = {}) {
    config::StartRequest req;
    req.shot = std::move(shot);
    req.sets = std::move(sets);
    return new_app_state(std::move(req), fake.s, RepaintHandle(), t0);
  }
  testsupport::IsolatedEnv env;
  FakeServices fake;
  SteadyClock::time_point t0 = SteadyClock::now();
};

using testsupport::pages;

TEST(StatusMessages, CappedAtThirtyOldestDropped) {
  // Around the cap of 30: 0 gives 1, 29 gives 30, 30 stays 30 with "0" dropped, and 31 stays 31.
  for (size_t before : {size_t(0), size_t(29), size_t(30), size_t(31)}) {
    SCOPED_TRACE(before);
    AppState s;
    for (size_t i = 0; i < before; ++i)
      s.status.messages.push_back({std::to_string(i), StatusKind::kInfo});
    s.status.push("new", StatusKind::kFailure);
    size_t expected = before < 30 ? before + 1 : before;  // 31 before stays 31: one in, one out
    EXPECT_EQ(s.status.messages.size(), expected);
    EXPECT_EQ(s.status.messages.back().message, "new");
    EXPECT_EQ(s.status.messages.back().kind, StatusKind::kFailure);
    if (before >= 30) {
      // One message has been dropped from the front each time, so "1" is now the oldest.
      EXPECT_EQ(s.status.messages.front().message, "1");
    }
  }
}

// Pages match when their paths are the same after lexical normalisation and their index and
// rotation are equal. Two empty lists are equal.
TEST(PageLists, Equality) {
  const fs::path a = "/in/a.pdf";
  struct Row {
    const char* name;
    std::vector<PageRef> x, y;
    bool equal;
  } rows[] = {
      {"equal", pages(a, 2), pages(a, 2), true},
      {"rotation differs", {{a, 0, 0}}, {{a, 0, 90}}, false},
      {"index differs", {{a, 0, 0}}, {{a, 1, 0}}, false},
      {"length differs", pages(a, 2), pages(a, 3), false},
      {"empty vs empty", {}, {}, true},
      {"same file spelled with ./", {{a, 0, 0}}, {{"/in/./a.pdf", 0, 0}}, true},
      {"backslash is a character", {{"/in/x\\a.pdf", 0, 0}}, {{"/in/x/a.pdf", 0, 0}}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(same_pages(r.x, r.y), r.equal);
  }
}

// Accepts digits with at most one leading '+', including leading zeros, and only up to 255.
// Everything else, including a leading space or a minus sign, gives 0, so 0 also stands for a
// refusal.
TEST(Overrides, SmallUnsignedParser) {
  struct Row {
    const char* in;
    int out;
  } rows[] = {{"", 0},   {"abc", 0}, {"-1", 0},    {"+2", 2},  {"++2", 0},
              {" 2", 0}, {"007", 7}, {"255", 255}, {"256", 0}, {"300", 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(parse_small_unsigned(r.in), r.out);
  }
}

TEST_F(AppStateTest, StartUpOverridesAndKeys) {
  // The later "theme" pair wins and the unparsable split stays 0. The unknown key is ignored, and
  // "settings" and "recent" open their windows whatever their value.
  AppState s = make(std::nullopt, {{"theme", "1"},
                                   {"theme", "7"},
                                   {"split", "x"},
                                   {"wm_on", "1"},
                                   {"nonsense", "1"},
                                   {"settings", ""},
                                   {"recent", "whatever"}});
  EXPECT_EQ(s.config.theme, 7);  // the last pair wins, stored unclamped
  // The stored 7 resolves to the same theme row as 3.
  EXPECT_EQ(&theme_row(s.config.theme), &theme_row(3));
  EXPECT_EQ(s.config.split, 0);
  EXPECT_TRUE(s.config.options.wm_on);
  EXPECT_TRUE(s.floating.settings_open);
  EXPECT_FALSE(s.floating.sets_open);
  EXPECT_TRUE(s.floating.recent_open);
  EXPECT_EQ(s.printers.readiness, PrinterReadiness::kUnknown);
  // Start-up runs one printer probe, one inbox scan and one context-menu sync.
  EXPECT_EQ(fake.probes, 1);
  EXPECT_EQ(fake.inbox_scans, 1);
  EXPECT_EQ(fake.menu_syncs, 1);
  EXPECT_FALSE(fs::exists(env.data() / "config.txt"));  // overrides live in memory only
}

// A screenshot run still probes the printer and scans the inbox. It starts no context-menu sync.
TEST_F(AppStateTest, ScreenshotModeStartsNoContextMenuUpkeep) {
  AppState s = make("out.png");
  EXPECT_EQ(fake.menu_syncs, 0);
  EXPECT_EQ(fake.probes, 1);
  EXPECT_EQ(fake.inbox_scans, 1);
}

TEST_F(AppStateTest, DocumentLoadedNamesSelectsAndFocuses) {
  AppState s = make();
  s.config.rule = "{名稱}_{序號}";
  s.docs.undo_stack.push_back({});
  // The same file is loaded twice, so the counter in the rule numbers the two documents 001 and
  // 002.
  for (int i = 0; i < 2; ++i) apply_event(s, fake.s, DocumentLoaded{"/inbox/1.pdf", "報價單", 3});
  ASSERT_EQ(s.docs.documents.size(), 2u);
  EXPECT_EQ(s.docs.documents[0].output_name, "報價單_001");
  EXPECT_EQ(s.docs.documents[1].output_name, "報價單_002");
  EXPECT_TRUE(same_pages(s.docs.documents[1].pages, pages("/inbox/1.pdf", 3)));
  EXPECT_EQ(s.docs.selected_entry, 1u);
  EXPECT_EQ(s.docs.selected_page, 0u);
  // A load clears the undo stack, selects the new document's first page, records the file as taken
  // with its title, and asks for focus each time.
  EXPECT_TRUE(s.docs.undo_stack.empty());
  EXPECT_EQ(s.docs.taken_files.count("/inbox/1.pdf"), 1u);
  EXPECT_EQ(s.docs.source_titles.at("/inbox/1.pdf"), "報價單");
  EXPECT_EQ(fake.focus, 2);
}

TEST_F(AppStateTest, NoticePasswordAndConversionDone) {
  AppState s = make();
  apply_event(s, fake.s, Notice{"壞了"});
  EXPECT_EQ(s.status.messages.back().message, "壞了");
  EXPECT_EQ(s.status.messages.back().kind, StatusKind::kFailure);

  apply_event(s, fake.s, PasswordNeeded{"/x/first.docx"});
  ASSERT_TRUE(s.floating.password_prompt);
  // A second prompt does not replace the first one. The second file is skipped with a status
  // message.
  apply_event(s, fake.s, PasswordNeeded{"/x/second.docx"});
  EXPECT_EQ(s.floating.password_prompt->path, "/x/first.docx");
  EXPECT_EQ(s.status.messages.back().message, "second.docx 有密碼，已略過（請單獨拖進來）");

  s.docs.running_conversions = 1;
  apply_event(s, fake.s, ConversionDone{});
  apply_event(s, fake.s, ConversionDone{});  // never below zero
  EXPECT_EQ(s.docs.running_conversions, 0u);
}

TEST_F(AppStateTest, JobFinishedMarksRecordsAndRunsTheAfterAction) {
  for (int after : {0, 1, 2}) {
    SCOPED_TRACE(after);
    FakeServices f;
    config::StartRequest req;
    AppState s = new_app_state(req, f.s, RepaintHandle(), t0);
    s.config.after = uint8_t(after);
    s.docs.documents = {{"a", pages("/in/a.pdf", 2), false},
                        {"b", pages("/in/a.pdf", 2), false},
                        {"c", pages("/in/c.pdf", 1), false}};
    s.status.busy_text = "儲存中";
    // Documents a and b share the finished page list, so both are marked exported. c is not
    // marked.
    apply_event(s, f.s,
                JobFinished{true, "已儲存", {"/out/1.pdf", "/out/2.pdf"}, {pages("/in/a.pdf", 2)}});
    EXPECT_FALSE(s.status.busy_text);
    EXPECT_TRUE(s.docs.documents[0].exported);
    EXPECT_TRUE(s.docs.documents[1].exported);
    EXPECT_FALSE(s.docs.documents[2].exported);
    EXPECT_EQ(s.output.last_outputs.size(), 2u);
    EXPECT_EQ(f.recent.size(), 2u);
    EXPECT_EQ(s.status.messages.back().kind, StatusKind::kSuccess);
    // after 1 opens the first output file, after 2 reveals it in the file manager, and after 0
    // does neither.
    EXPECT_EQ(f.opens, after == 1 ? 1 : 0);
    if (after == 1) {
      EXPECT_EQ(f.opened.front(), "/out/1.pdf");
    }
    EXPECT_EQ(f.reveals, after == 2 ? 1 : 0);

    // Printing writes no file: no action, last outputs stay, marks stay.
    apply_event(s, f.s, JobFinished{true, "已列印", {}, {pages("/in/c.pdf", 1)}});
    EXPECT_EQ(s.output.last_outputs.size(), 2u);
    EXPECT_TRUE(s.docs.documents[0].exported);
    EXPECT_TRUE(s.docs.documents[2].exported);
    // The only open or reveal is the one from the save.
    EXPECT_EQ(f.opens + f.reveals, after == 0 ? 0 : 1);

    apply_event(s, f.s, JobFinished{false, "失敗", {}, {}});
    EXPECT_EQ(s.status.messages.back().kind, StatusKind::kFailure);
  }
}

// A save that failed after saving some documents reports them: they are
// recorded as any save's (recent list, marks) and said before the failure;
// nothing is opened after a failure.
TEST_F(AppStateTest, AFailedSaveRecordsTheDocumentsItSavedFirst) {
  FakeServices f;
  config::StartRequest req;
  AppState s = new_app_state(req, f.s, RepaintHandle(), t0);
  s.config.after = 1;
  s.docs.documents = {{"A", pages("/in/a.pdf", 2), false}, {"B", pages("/in/b.pdf", 1), false}};
  s.status.busy_text = "儲存中";
  // A failed job that lists outputs records them like a success: a recent entry, an output source
  // and an export mark. A success message for them comes before the failure.
  apply_event(s, f.s, JobFinished{false, "B：壞了", {"/out/A.pdf"}, {pages("/in/a.pdf", 2)}});
  EXPECT_TRUE(s.docs.documents[0].exported);
  EXPECT_FALSE(s.docs.documents[1].exported);
  EXPECT_EQ(f.recent, std::vector<fs::path>{"/out/A.pdf"});
  EXPECT_EQ(s.docs.output_sources.count("/in/a.pdf"), 1u);
  EXPECT_EQ(s.docs.output_sources.count("/in/b.pdf"), 0u);
  ASSERT_GE(s.status.messages.size(), 2u);
  const auto& said = s.status.messages;
  EXPECT_EQ(said[said.size() - 2].message, "已儲存 A.pdf（0 B）");
  EXPECT_EQ(said[said.size() - 2].kind, StatusKind::kSuccess);
  EXPECT_EQ(said.back().message, "B：壞了");
  EXPECT_EQ(said.back().kind, StatusKind::kFailure);
  EXPECT_EQ(f.opens, 0);
}

TEST_F(AppStateTest, PreviewReadyCurrentAndStale) {
  AppState s = make();
  fs::path old_file = env.root() / "old.pdf", new_file = env.root() / "new.pdf",
           stale = env.root() / "stale.pdf";
  for (const auto& p : {old_file, new_file, stale}) testsupport::write_file(p, "%PDF");
  s.page_view.preview_file = PreviewFile{old_file, 1};
  s.page_view.preview_job_no = 5;
  // A preview for the current job number replaces the old one and deletes the old file.
  apply_event(s, fake.s, PreviewReady{5, PreviewFile{new_file, 4}});
  EXPECT_FALSE(fs::exists(old_file));
  ASSERT_TRUE(s.page_view.preview_file);
  EXPECT_EQ(s.page_view.preview_file->path, new_file);
  EXPECT_EQ(s.page_view.preview_file->page_count, 4u);

  // A preview from an older job is not kept and its file is deleted. An older job's error is
  // ignored, and the current job's error is stored.
  apply_event(s, fake.s, PreviewReady{4, PreviewFile{stale, 1}});
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(s.page_view.preview_file->path, new_file);
  apply_event(s, fake.s, PreviewReady{4, std::string("舊的錯誤")});
  EXPECT_FALSE(s.page_view.preview_error);
  apply_event(s, fake.s, PreviewReady{5, std::string("新的錯誤")});
  EXPECT_EQ(s.page_view.preview_error, "新的錯誤");
}

TEST_F(AppStateTest, PrinterListKeepsTheUsersChoice) {
  AppState s = make();
  // The first list picks its default. A user's choice is kept while it is still listed; otherwise
  // the first name is taken, and an empty list clears the choice.
  apply_event(s, fake.s, config::PrinterList{{"A", "B"}, "B"});
  EXPECT_EQ(s.output.print_printer, "B");
  s.output.print_printer = "A";
  apply_event(s, fake.s, config::PrinterList{{"A", "B"}, "B"});
  EXPECT_EQ(s.output.print_printer, "A");
  apply_event(s, fake.s, config::PrinterList{{"C", "D"}, "X"});
  EXPECT_EQ(s.output.print_printer, "C");
  apply_event(s, fake.s, config::PrinterList{{}, ""});
  EXPECT_EQ(s.output.print_printer, "");
  EXPECT_TRUE(s.printers.printer_names.empty());
}

TEST_F(AppStateTest, PrinterStateStartsTheAgentOutsideScreenshotMode) {
  AppState s = make();
  // Ready printers turn autostart on and start the agent, but only when it is not running.
  apply_event(s, fake.s, config::PrinterState{true, true});
  EXPECT_EQ(s.printers.readiness, PrinterReadiness::kReady);
  EXPECT_EQ(fake.autostart, std::vector<bool>{true});
  EXPECT_EQ(fake.agent_starts, 1);
  fake.agent_up = true;
  apply_event(s, fake.s, config::PrinterState{true, true});
  EXPECT_EQ(fake.agent_starts, 1);
  apply_event(s, fake.s, config::PrinterState{false, false});
  EXPECT_EQ(s.printers.readiness, PrinterReadiness::kMissing);

  FakeServices f;
  config::StartRequest req;
  // In screenshot mode the readiness is still stored, but autostart and the agent are left alone.
  req.shot = "x.png";
  AppState shot = new_app_state(req, f.s, RepaintHandle(), t0);
  apply_event(shot, f.s, config::PrinterState{true, true});
  EXPECT_EQ(shot.printers.readiness, PrinterReadiness::kReady);
  EXPECT_TRUE(f.autostart.empty());
  EXPECT_EQ(f.agent_starts, 0);
}

TEST_F(AppStateTest, SetupResultMessages) {
  struct Row {
    const char* name;
    config::SetupResult result;
    std::vector<uint16_t> base_off;
    size_t sets;
    std::string text;
    bool success;
  } rows[] = {
      {"not started", {"", std::nullopt, true}, {}, 0, "沒有取得管理員同意，未做任何變更", false},
      {"failed, no text", {"", 1u, true}, {}, 0, "沒有成功", false},
      {"failed with text", {"x", 1u, true}, {}, 0, "x", false},
      {"timed out", {"", 259u, true}, {}, 0, "沒有成功", false},
      {"installed",
       {"", 0u, true},
       {},
       0,
       "已安裝「Quorvel PDF」與「Quorvel PDF-快存」，可以開始列印了",
       true},
      {"installed, quick printer off",
       {"", 0u, true},
       {19162},
       0,
       "印表機已更新：基本 1 台＋快存組合 0 台",
       true},
      {"installed with sets",
       {"", 0u, true},
       {},
       2,
       "印表機已更新：基本 2 台＋快存組合 2 台",
       true},
      {"removed", {"", 0u, false}, {}, 0, "印表機已移除", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    FakeServices f;
    f.agent_up = true;
    config::StartRequest req;
    AppState s = new_app_state(req, f.s, RepaintHandle(), t0);
    // base_off and the number of quick sets change which success message an install gives.
    s.config.base_off = r.base_off;
    s.options.quick_sets.resize(r.sets);
    s.status.busy_text = "安裝中";
    apply_event(s, f.s, r.result);
    EXPECT_FALSE(s.status.busy_text);
    EXPECT_EQ(s.status.messages.back().message, r.text);
    EXPECT_EQ(s.status.messages.back().kind,
              r.success ? StatusKind::kSuccess : StatusKind::kFailure);
    EXPECT_EQ(f.probes, 2);  // the start-up probe and the one after the result
    bool removed = std::string(r.name) == "removed";
    // Only a removal asks the agent to close and turns autostart off.
    EXPECT_EQ(f.agent_closes, removed ? 1 : 0);
    EXPECT_EQ(f.autostart, removed ? std::vector<bool>{false} : std::vector<bool>{});
  }
}

TEST_F(AppStateTest, QuickSavePrintersAndPageImages) {
  AppState s = make();
  // The reported printers are stored as the program's own.
  apply_event(s, fake.s, QuickSavePrinters{{{"Quorvel PDF", "ZEDID_19161"}}});
  ASSERT_EQ(s.printers.own_printers.size(), 1u);

  PageImageRequest req{"/in/a.pdf", 0, 0, 300};
  // An image that was never requested is dropped without making a texture.
  apply_event(s, fake.s, PageImage{req, platform::RgbaImage{1, 1, {0, 0, 0, 255}}});
  EXPECT_TRUE(s.page_view.page_image_cache.empty());  // not pending: dropped
  s.page_view.pending_page_images.insert(req);
  apply_event(s, fake.s, PageImage{req, platform::RgbaImage{1, 1, {0, 0, 0, 255}}});
  EXPECT_EQ(fake.textures, 1);
  EXPECT_EQ(s.page_view.page_image_cache.size(), 1u);
  EXPECT_EQ(s.page_view.pending_page_images.size(), 1u);
  // An empty image stores a cache entry with no texture and makes no new texture.
  apply_event(s, fake.s, PageImage{req, std::nullopt});  // the no-image mark
  EXPECT_EQ(fake.textures, 1);
  EXPECT_FALSE(s.page_view.page_image_cache.at(req).texture);
}

TEST_F(AppStateTest, FrameBeginDrainsEventsScansInboxAndTakesDrops) {
  AppState s = make();
  s.event_sender.send(Notice{"one"});
  s.event_sender.send(Notice{"two"});
  const fs::path a = env.root() / "a.pdf", b = env.root() / "b.pdf";
  testsupport::write_file(a, "%PDF");
  testsupport::write_file(b, "%PDF");
  // Queued events are applied and dropped files are added, with the empty path skipped. The inbox
  // is scanned at most once per 300 ms.
  frame_begin(s, fake.s, t0 + milliseconds(100), {a, "", b});
  EXPECT_EQ(s.status.messages.size(), 2u);
  EXPECT_EQ(fake.inbox_scans, 1);  // only the start-up scan: 0.3 s not passed
  EXPECT_EQ(fake.added, (std::vector<fs::path>{a, b}));
  frame_begin(s, fake.s, t0 + milliseconds(301), {});
  EXPECT_EQ(fake.inbox_scans, 2);
  // A time before the last scan triggers no scan.
  frame_begin(s, fake.s, t0 - milliseconds(5000), {});  // clock went back
  EXPECT_EQ(fake.inbox_scans, 2);
}

// Whether the agent waits for disk room is looked at with the inbox scans,
// while the printer card shows.
TEST_F(AppStateTest, FrameBeginLearnsWhetherTheAgentWaitsForRoom) {
  AppState s = make();
  bool paused = true;
  fake.s.agent_intake_paused = [&] { return paused; };
  // The pause flag is read together with the inbox scans: at 301 ms, not 99 ms later, and again at
  // 700 ms.
  frame_begin(s, fake.s, t0 + milliseconds(301), {});
  EXPECT_TRUE(s.printers.intake_paused);
  paused = false;
  frame_begin(s, fake.s, t0 + milliseconds(400), {});
  EXPECT_TRUE(s.printers.intake_paused);  // not looked at again yet
  frame_begin(s, fake.s, t0 + milliseconds(700), {});
  EXPECT_FALSE(s.printers.intake_paused);
}

TEST_F(AppStateTest, CloseStateMachine) {
  AppState s = make();
  // No documents and nothing running means nothing to lose, so the close goes ahead.
  EXPECT_EQ(on_close_requested(s), CloseDecision::kProceed);  // nothing to lose

  s.docs.documents = {{"a", pages("/in/a.pdf", 1), false},
                      {"b", pages("/in/b.pdf", 1), true},
                      {"c", pages("/in/c.pdf", 1), false}};
  EXPECT_EQ(on_close_requested(s), CloseDecision::kCancelAndConfirm);
  EXPECT_TRUE(s.floating.close_confirm_open);
  // Two of the three documents are not exported, and the text counts those two.
  EXPECT_EQ(close_confirm_text(s), "還有 2 份文件沒有輸出，關閉後會丟掉。");
  Intent back = WindowIntent(CloseConfirmBack{});
  // Going back closes the confirmation and still does not allow closing.
  apply_intent(s, fake.s, back);
  EXPECT_FALSE(s.floating.close_confirm_open);
  EXPECT_FALSE(s.session.close_allowed);

  EXPECT_EQ(on_close_requested(s), CloseDecision::kCancelAndConfirm);
  Intent discard = WindowIntent(CloseConfirmDiscard{});
  // Discarding sets close_now, so the next request goes ahead without asking.
  apply_intent(s, fake.s, discard);
  EXPECT_TRUE(s.session.close_now);
  EXPECT_EQ(on_close_requested(s), CloseDecision::kProceed);

  // Work still under way counts as not output.
  AppState w = make();
  // Pending loads, running conversions and a busy text each make a close ask first.
  w.docs.pending_loads = 1;
  EXPECT_EQ(on_close_requested(w), CloseDecision::kCancelAndConfirm);
  w.docs.pending_loads = 0;
  // Each check starts again with the confirmation window closed.
  w.floating.close_confirm_open = false;
  w.docs.running_conversions = 1;
  EXPECT_EQ(on_close_requested(w), CloseDecision::kCancelAndConfirm);
  w.docs.running_conversions = 0;
  w.status.busy_text = "儲存中";
  EXPECT_EQ(on_close_requested(w), CloseDecision::kCancelAndConfirm);
}

TEST_F(AppStateTest, ScreenshotCapturesAtTwelfthIdleFrameOnce) {
  AppState s = make("out.png");
  auto now = t0;
  // Busy while the probe has not answered.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(screenshot_step(s, now), ShotAction::kNone);
  s.printers.readiness = PrinterReadiness::kMissing;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(screenshot_step(s, now), ShotAction::kNone);
  // One busy frame starts the idle count again from zero.
  s.docs.running_conversions = 1;  // a busy frame starts the count again
  EXPECT_EQ(screenshot_step(s, now), ShotAction::kNone);
  s.docs.running_conversions = 0;
  int captures = 0, frame_of_capture = 0;
  for (int i = 1; i <= 30; ++i) {
    if (screenshot_step(s, now) == ShotAction::kCapture) {
      ++captures;
      frame_of_capture = i;
    }
  }
  EXPECT_EQ(captures, 1);
  // The capture happens on the twelfth idle frame in a row and never again.
  EXPECT_EQ(frame_of_capture, 12);
  s.session.shot_done = true;
  // Once the shot is written, the next step closes the window and allows the close.
  EXPECT_EQ(screenshot_step(s, now), ShotAction::kClose);
  EXPECT_TRUE(s.session.close_allowed);
}

TEST_F(AppStateTest, ScreenshotTimeLimitCapturesAnyway) {
  AppState s = make("out.png");  // the probe never answers
  // With a one-second limit the capture comes at the limit even while busy, and only once.
  EXPECT_EQ(screenshot_step(s, t0 + milliseconds(10), milliseconds(1000)), ShotAction::kNone);
  EXPECT_EQ(screenshot_step(s, t0 + milliseconds(1000), milliseconds(1000)), ShotAction::kCapture);
  EXPECT_EQ(screenshot_step(s, t0 + milliseconds(1020), milliseconds(1000)), ShotAction::kNone);
}

TEST_F(AppStateTest, WindowBusyConditions) {
  AppState s = make();
  s.printers.readiness = PrinterReadiness::kReady;
  EXPECT_FALSE(window_busy(s));
  // Pending page images make the window busy.
  s.page_view.pending_page_images.insert(PageImageRequest{"/a.pdf", 0, 0, 300});
  EXPECT_TRUE(window_busy(s));
  s.page_view.pending_page_images.clear();
  // An open preview request is busy until an error ends it.
  s.page_view.preview_request = PreviewRequest{};
  EXPECT_TRUE(window_busy(s));
  s.page_view.preview_error = "x";
  EXPECT_FALSE(window_busy(s));
  // A preview change at the current time makes the window busy again.
  s.page_view.preview_changed_at = t0;
  EXPECT_TRUE(window_busy(s));
}

class ExitHookTest : public AppStateTest {
 protected:
  fs::path inbox() { return env.data() / "inbox"; }
  // Three inbox files are taken. done and open are loaded and done is exported, while broken is
  // taken but never opened.
  AppState with_taken_files(std::optional<std::string> shot) {
    AppState s = make(std::move(shot));
    for (const char* n : {"done.pdf", "open.pdf", "broken.pdf"}) {
      testsupport::write_file(inbox() / n, "%PDF");
      s.docs.taken_files.insert(inbox() / n);
    }
    apply_event(s, fake.s, DocumentLoaded{inbox() / "done.pdf", "done", 1});
    apply_event(s, fake.s, DocumentLoaded{inbox() / "open.pdf", "open", 1});
    s.docs.documents[0].exported = true;
    return s;
  }
};

TEST_F(ExitHookTest, WindowClosedDeletesTakenFilesButMovesFailedJobsToWork) {
  AppState s = with_taken_files(std::nullopt);
  // Printed jobs' names go where their jobs go.
  ASSERT_TRUE(util::write_job_name(inbox() / "open.pdf", "清單"));
  ASSERT_TRUE(util::write_job_name(inbox() / "broken.pdf", "壞的"));
  fs::path preview = env.data() / "work" / "preview.pdf";
  testsupport::write_file(preview, "%PDF");
  s.page_view.preview_file = PreviewFile{preview, 1};
  // A window close stops the renderer, saves the config once, deletes the preview and clears all
  // three inbox files.
  on_main_window_exit(s, fake.s, ExitKind::kWindowClosed);
  EXPECT_TRUE(fake.renderer_stopped());
  EXPECT_EQ(fake.saves, 1);
  EXPECT_FALSE(fs::exists(preview));  // the preview is discarded
  EXPECT_FALSE(s.page_view.preview_file);
  EXPECT_FALSE(fs::exists(inbox() / "done.pdf"));
  EXPECT_FALSE(fs::exists(inbox() / "open.pdf"));
  EXPECT_FALSE(fs::exists(inbox() / "broken.pdf"));
  // The only copy of a job that never opened.
  EXPECT_TRUE(fs::exists(env.data() / "work" / "broken.kept.pdf"));
  EXPECT_EQ(util::read_job_name(env.data() / "work" / "broken.kept.pdf"), "壞的");
  EXPECT_FALSE(fs::exists(util::job_name_path(inbox() / "open.pdf")));
  EXPECT_FALSE(fs::exists(util::job_name_path(inbox() / "broken.pdf")));
}

TEST_F(ExitHookTest, RemovedJobNeverOutputMovesToWorkOneOutputBeforeIsDeleted) {
  AppState s = with_taken_files(std::nullopt);
  testsupport::write_file(inbox() / "saved.pdf", "%PDF");
  apply_event(s, fake.s, DocumentLoaded{inbox() / "saved.pdf", "saved", 1});
  apply_event(s, fake.s,
              JobFinished{true, "ok", {"/out/saved.pdf"}, {pages(inbox() / "saved.pdf", 1)}});
  // Both removed from the list: "open" was never output, "saved" was.
  for (const char* name : {"saved", "open"}) {
    for (size_t i = 0; i < s.docs.documents.size(); ++i) {
      if (s.docs.documents[i].output_name != name) continue;
      Intent remove = DocumentsIntent(RemoveDocument{i});
      apply_intent(s, fake.s, remove);
      break;
    }
  }
  on_main_window_exit(s, fake.s, ExitKind::kWindowClosed);
  EXPECT_FALSE(fs::exists(inbox() / "open.pdf"));
  EXPECT_TRUE(fs::exists(env.data() / "work" / "open.kept.pdf"));
  EXPECT_FALSE(fs::exists(inbox() / "saved.pdf"));
  EXPECT_FALSE(fs::exists(env.data() / "work" / "saved.pdf"));
}

// A job moved to work keeps a name that the clean-up of ended processes'
// scratch does not take, though it was named by an agent that is gone.
TEST_F(ExitHookTest, KeptJobOutlivesTheSweepOfEndedProcesses) {
  AppState s = make();
  // The pid of a process that has ended: a child of ours, reaped.
  platform::SpawnOptions o;
  // The child is reaped by the wait, so its pid belongs to no running process.
  o.argv = {"true"};
  auto child = platform::spawn(o);
  ASSERT_TRUE(child);
  const pid_t dead = child->pid();
  child->wait();
  // Both names carry the dead pid. Only the scratch file in work is taken by the clean-up of ended
  // processes' files.
  const fs::path job = inbox() / ("1797295142598424459_" + std::to_string(dead) + "_10.pdf");
  const fs::path scratch =
      env.data() / "work" / ("1797295142598424460_" + std::to_string(dead) + "_11.pdf");
  testsupport::write_file(job, "%PDF");
  testsupport::write_file(scratch, "%PDF");
  s.docs.taken_files.insert(job);  // taken, never opened
  on_main_window_exit(s, fake.s, ExitKind::kWindowClosed);
  const fs::path kept = env.data() / "work" / kept_job_name(job);
  ASSERT_TRUE(fs::exists(kept));
  // One file is removed, the scratch. The kept job survives.
  EXPECT_EQ(util::remove_dead_work_files(env.data() / "work"), 1u);
  EXPECT_FALSE(fs::exists(scratch));
  EXPECT_TRUE(fs::exists(kept));
}

TEST_F(ExitHookTest, TerminatedKeepsDocumentsNotOutput) {
  AppState s = with_taken_files(std::nullopt);
  // When the system ends the program, the config is saved and the output job is deleted, but the
  // job not yet output stays in the inbox.
  on_main_window_exit(s, fake.s, ExitKind::kTerminated);
  EXPECT_EQ(fake.saves, 1);
  EXPECT_FALSE(fs::exists(inbox() / "done.pdf"));
  EXPECT_TRUE(fs::exists(inbox() / "open.pdf"));
}

// A save that ends while the window is ending (its file placed, its answer
// not yet taken by a frame) counts as it would have a frame later: the
// file is among the recent ones and its job leaves the inbox, as an output
// one does; nothing is opened after it.
TEST_F(ExitHookTest, ASaveThatEndsDuringTheExitIsRecorded) {
  for (ExitKind kind : {ExitKind::kTerminated, ExitKind::kWindowClosed}) {
    SCOPED_TRACE(kind == ExitKind::kTerminated ? "ended by the system" : "window closed");
    AppState s = with_taken_files(std::nullopt);
    s.config.after = 1;  // open the file once saved
    s.status.busy_text = "儲存中…";
    fake.recent.clear();
    fake.opened.clear();
    const std::vector<PageRef> open_pages = s.docs.documents[1].pages;
    // The save's answer arrives during the exit itself. The exit must still apply it before it
    // deals with the inbox.
    fake.s.finish_jobs = [&](bool) {
      s.event_sender.send(JobFinished{true, "已儲存 open.pdf", {"/out/open.pdf"}, {open_pages}});
    };
    on_main_window_exit(s, fake.s, kind);
    EXPECT_EQ(fake.recent, std::vector<fs::path>{"/out/open.pdf"});
    // Nothing is opened after the exit's save, though after is 1.
    EXPECT_TRUE(fake.opened.empty());
    EXPECT_FALSE(fs::exists(inbox() / "open.pdf"));
    EXPECT_FALSE(fs::exists(env.data() / "work" / "open.kept.pdf"));
  }
}

// "分別儲存" stopped by the exit once its first document was whole: that
// one is recorded and its job leaves the inbox; the one stopped stays
// (ended by the system) as any document not output does.
TEST_F(ExitHookTest, AStoppedSaveRecordsTheDocumentsItSavedWhole) {
  AppState s = with_taken_files(std::nullopt);
  s.status.busy_text = "儲存中…";
  const std::vector<PageRef> open_pages = s.docs.documents[1].pages;
  // A stopped save still lists the document it finished, which counts as output.
  fake.s.finish_jobs = [&](bool) {
    s.event_sender.send(JobFinished{false, "儲存已停止", {"/out/open.pdf"}, {open_pages}});
  };
  on_main_window_exit(s, fake.s, ExitKind::kTerminated);
  EXPECT_EQ(fake.recent, std::vector<fs::path>{"/out/open.pdf"});
  EXPECT_FALSE(fs::exists(inbox() / "open.pdf"));
}

// "丟掉並關閉" with documents to lose stops their saves before anything is
// waited for; a close with every document output waits for its jobs as
// any close does. Once the inbox files are dealt with, the closing window
// gives up the hand-overs (not when the system ends it).
TEST_F(ExitHookTest, DiscardStopsSavesAtOnceAndHandsOverOnceTheInboxIsLeft) {
  struct Row {
    const char* name;
    bool all_output;  // else "open" is not output
    bool discard;     // "丟掉並關閉" rather than a close with nothing at risk
    ExitKind kind;
    std::vector<std::string> steps;
  };
  // stop comes first only when a discard puts unexported documents at risk. finish gets true then,
  // or when the system ends the program, and false otherwise. hand over comes last and only when
  // the window is closed.
  const Row rows[] = {
      {"discard during a save",
       false,
       true,
       ExitKind::kWindowClosed,
       {"stop", "finish 1", "hand over"}},
      {"close with everything output, a save running",
       true,
       true,
       ExitKind::kWindowClosed,
       {"finish 0", "hand over"}},
      {"close with everything output",
       true,
       false,
       ExitKind::kWindowClosed,
       {"finish 0", "hand over"}},
      {"ended by the system", false, false, ExitKind::kTerminated, {"finish 1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppState s = with_taken_files(std::nullopt);
    if (row.all_output)
      for (auto& d : s.docs.documents) d.exported = true;
    s.status.busy_text = "儲存中…";
    std::vector<std::string> steps;
    bool inbox_left = false;
    fake.s.stop_output = [&] { steps.push_back("stop"); };
    fake.s.finish_jobs = [&](bool terminated) {
      steps.push_back(terminated ? "finish 1" : "finish 0");
    };
    fake.s.give_up_hand_overs = [&] {
      steps.push_back("hand over");
      // Records whether both loaded inbox files were gone at the moment of the hand-over.
      inbox_left = !fs::exists(inbox() / "done.pdf") && !fs::exists(inbox() / "open.pdf");
    };
    if (row.discard) {
      EXPECT_EQ(on_close_requested(s), CloseDecision::kCancelAndConfirm);
      Intent discard = WindowIntent(CloseConfirmDiscard{});
      apply_intent(s, fake.s, discard);
    }
    on_main_window_exit(s, fake.s, row.kind);
    EXPECT_EQ(steps, row.steps);
    if (row.kind == ExitKind::kWindowClosed) {
      EXPECT_TRUE(inbox_left);
    }
  }
}

TEST_F(ExitHookTest, ScreenshotModeWritesNoConfigAndDeletesNothing) {
  AppState s = with_taken_files("out.png");
  bool handed_over = false;
  fake.s.give_up_hand_overs = [&] { handed_over = true; };
  // A screenshot run hands nothing over, writes no config and keeps every inbox file, but it still
  // stops the renderer.
  on_main_window_exit(s, fake.s, ExitKind::kWindowClosed);
  EXPECT_FALSE(handed_over);  // a screenshot run starts no window for a request
  EXPECT_EQ(fake.saves, 0);
  EXPECT_TRUE(fake.renderer_stopped());
  for (const char* n : {"done.pdf", "open.pdf", "broken.pdf"})
    EXPECT_TRUE(fs::exists(inbox() / n)) << n;
}

}  // namespace
}  // namespace app
