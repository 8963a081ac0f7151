// The recent outputs window's "開啟" and "位置" through the real desktop
// services: a stub xdg-open on PATH records what it is given, and a fake
// FileManager1 on a private session bus records ShowItems. A file name with
// blanks, quotes and a leading dash reaches them as one argument and as a
// file URI, never through a shell.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/dbus_harness.h"
#include "app/app_core.h"
#include "app/app_state.h"
#include "app/apply.h"
#include "app/recent/recent_intents.h"
#include "app/repaint.h"
#include "app/services.h"
#include "app/window/session_state.h"
#include "app/window/status_state.h"
#include "config/shared_types.h"
#include "support/polling.h"
#include "support/test_env.h"

namespace app {
namespace {

using agenttest::FakeDesktop;
using agenttest::PrivateBus;
using agenttest::wait_until;

class RecentDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // A stub xdg-open: one line per argument into a log.
    const fs::path bin = env.root() / "bin";
    fs::create_directories(bin);
    log = env.root() / "xdg-open.log";
    testsupport::write_file(
        bin / "xdg-open",
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log.string() + "'\n");
    chmod((bin / "xdg-open").c_str(), 0755);
    scoped.set("PATH", bin.string() + ":" + std::getenv("PATH"));

    bus = std::make_unique<PrivateBus>(env.root() / "bus");
    ASSERT_TRUE(bus->ok());
    scoped.set("DBUS_SESSION_BUS_ADDRESS", bus->address());

    file = env.root() / "out" / "-報價 \"單\" $(x).pdf";
    testsupport::write_file(file, "%PDF-1.4");
    sv = default_services();
    sv.start_printer_probe = [](JobLink) {};
    config::StartRequest start;
    state.emplace(new_app_state(start, sv, RepaintHandle(), SteadyClock::now()));
  }
  void TearDown() override {
    if (state) sv.finish_jobs(false);
  }
  template <class T>
  void act(T intent) {
    apply_now(*state, sv, std::move(intent));
  }
  std::string opened() { return fs::exists(log) ? testsupport::read_file(log) : std::string(); }

  testsupport::IsolatedEnv env;
  testsupport::ScopedEnv scoped;
  std::unique_ptr<PrivateBus> bus;
  fs::path log, file;
  Services sv;
  std::optional<AppState> state;
};

TEST_F(RecentDesktop, OpenHandsTheFileToXdgOpen) {
  FakeDesktop desktop(*bus);
  act(OpenRecentOutput{file});
  ASSERT_TRUE(wait_until([&] { return !opened().empty(); }, std::chrono::milliseconds(10000)));
  EXPECT_EQ(opened(), file.string() + "\n");
  EXPECT_TRUE(desktop.shown_items().empty());
  // A file that is gone is not opened.
  act(OpenRecentOutput{env.root() / "out" / "gone.pdf"});
  // The next open is the barrier: had the gone file been handed over, its
  // xdg-open would have started before this one.
  act(OpenRecentOutput{file});
  const std::string twice = file.string() + "\n" + file.string() + "\n";
  ASSERT_TRUE(wait_until([&] { return opened().size() >= twice.size(); },
                         std::chrono::milliseconds(10000)));
  EXPECT_EQ(opened(), twice);
}

// How xdg-open ended decides what the user reads: only "no program for
// the file" says so; the file gone and the program failing say their own.
TEST_F(RecentDesktop, OpenThatFailsSaysWhyByTheOpenersExit) {
  struct Row {
    const char* end;  // the stub's last line
    const char* message;
    const char* logged;
  };
  const Row rows[] = {
      {"exit 3", "：沒有程式可以開啟這個檔案", "xdg-open exit 3"},
      {"exit 2", "：檔案已經不在了", "xdg-open exit 2"},
      {"exit 4", "：開啟這個檔案的程式執行失敗", "xdg-open exit 4"},
      {"exit 1", "：無法開啟這個檔案", "xdg-open exit 1"},
      {"kill -9 $$", "：無法開啟這個檔案", "xdg-open signal 9"},
  };
  const fs::path bin = env.root() / "bin";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.end);
    fs::remove(log);
    testsupport::write_file(bin / "xdg-open",
                            "#!/bin/sh\necho \"$1\" >> '" + log.string() + "'\n" + r.end + "\n");
    chmod((bin / "xdg-open").c_str(), 0755);
    state->status.messages.clear();
    act(OpenRecentOutput{file});
    ASSERT_TRUE(wait_until(
        [&] {
          frame_begin(*state, sv, SteadyClock::now(), {});
          return !state->status.messages.empty();
        },
        std::chrono::milliseconds(10000)));
    EXPECT_EQ(state->status.messages.back().message, file.filename().string() + r.message);
    EXPECT_EQ(state->status.messages.size(), 1u);
    EXPECT_EQ(opened(), file.string() + "\n");
    EXPECT_NE(testsupport::read_file(env.data() / "log.txt").find(r.logged), std::string::npos);
  }
}

TEST_F(RecentDesktop, LocationAsksTheFileManager) {
  FakeDesktop desktop(*bus);
  act(RevealRecentOutput{file});
  ASSERT_TRUE(wait_until([&] { return desktop.shown_items().size() == 1; },
                         std::chrono::milliseconds(10000)));
  gchar* path = g_filename_from_uri(desktop.shown_items()[0].c_str(), nullptr, nullptr);
  ASSERT_NE(path, nullptr) << desktop.shown_items()[0];
  EXPECT_EQ(std::string(path), file.string());
  g_free(path);
  EXPECT_TRUE(opened().empty());
}

TEST_F(RecentDesktop, LocationWithoutAFileManagerOpensTheFolder) {
  FakeDesktop desktop(*bus, /*with_file_manager=*/false);
  act(RevealRecentOutput{file});
  ASSERT_TRUE(wait_until([&] { return !opened().empty(); }, std::chrono::milliseconds(10000)));
  EXPECT_EQ(opened(), file.parent_path().string() + "\n");
}

}  // namespace
}  // namespace app
