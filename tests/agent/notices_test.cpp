// Notices on a private session bus with a fake notification server and file
// manager: order, per-notice clicks, text limits and bad bytes; and the agent
// process itself reporting a refused job there.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>
#include <gtest/gtest.h>

#include "agent/notices.h"
#include "agent_harness.h"
#include "dbus_harness.h"
#include "platform/desktop_notifier.h"
#include "support/polling.h"
#include "support/test_env.h"

namespace {

using namespace agenttest;

class NoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_unique<PrivateBus>(env_.root() / "bus");
    ASSERT_TRUE(bus_->ok());
    fake_ = std::make_unique<FakeDesktop>(*bus_);
    conn_ = bus_->connect();
    ASSERT_NE(conn_, nullptr);
  }
  void TearDown() override {
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
    fake_.reset();
  }

  testsupport::IsolatedEnv env_;
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<FakeDesktop> fake_;
  GDBusConnection* conn_ = nullptr;
};

TEST_F(NoticesTest, EachClickShowsItsOwnNoticesFile) {
  std::vector<fs::path> revealed;
  int windows = 0;
  platform::DesktopNotifier notifier(
      conn_, {[&](const fs::path& p) { revealed.push_back(p); }, [&] { ++windows; }});
  const std::vector<agent::AgentNotice> shown = {
      {"已存成 PDF（點這裡跳到檔案位置）", "/out/一.pdf", "/out/一.pdf"},
      {"已存成 PDF（點這裡跳到檔案位置）", "/out/二.pdf", "/out/二.pdf"},
      {"快存失敗，改開輸出視窗", "abc", ""},
  };
  for (const auto& n : shown) notifier.show(n);
  ASSERT_TRUE(pump_until([&] { return notifier.path_for(3).has_value(); }));
  auto recorded = fake_->notices();
  ASSERT_EQ(recorded.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(recorded[i].title, shown[i].title);
    EXPECT_EQ(recorded[i].body, shown[i].body);
    ASSERT_GE(recorded[i].actions.size(), 2u);
    EXPECT_EQ(recorded[i].actions[0], "default");
  }

  // Clicks in another order than shown: each acts on its own notice.
  fake_->click(recorded[0].id);
  ASSERT_TRUE(pump_until([&] { return revealed.size() == 1; }));
  EXPECT_EQ(revealed.back(), "/out/一.pdf");
  fake_->click(recorded[2].id);
  ASSERT_TRUE(pump_until([&] { return windows == 1; }));
  fake_->click(recorded[1].id);
  ASSERT_TRUE(pump_until([&] { return revealed.size() == 2; }));
  EXPECT_EQ(revealed.back(), "/out/二.pdf");
  // A second click on the same notice shows the same file again.
  fake_->click(recorded[0].id);
  ASSERT_TRUE(pump_until([&] { return revealed.size() == 3; }));
  EXPECT_EQ(revealed.back(), "/out/一.pdf");
  // A click on some other program's notice does nothing.
  fake_->click(999);
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(revealed.size(), 3u);
  EXPECT_EQ(windows, 1);
}

TEST_F(NoticesTest, TextIsCutAtCharactersAndMadeValid) {
  platform::DesktopNotifier notifier(conn_, {});
  // 62 characters, then an astral one that would need units 63 and 64.
  std::string title = std::string(62, 'T') + "\xF0\x9F\x93\x84" + std::string(7, 'x');
  std::string body = "/tmp/bad\xff\xfe-name.pdf" + std::string(300, 'b');
  notifier.show({title, body, "/tmp/bad\xff.pdf"});
  ASSERT_TRUE(pump_until([&] { return fake_->notices().size() == 1; }));
  auto n = fake_->notices()[0];
  EXPECT_EQ(n.title, std::string(62, 'T'));
  EXPECT_TRUE(g_utf8_validate(n.body.c_str(), -1, nullptr));
  EXPECT_EQ(n.body.rfind("/tmp/bad\xEF\xBF\xBD\xEF\xBF\xBD-name.pdf", 0), 0u);
  EXPECT_EQ(g_utf8_strlen(n.body.c_str(), -1), 255);
  // The click path keeps its raw bytes.
  ASSERT_TRUE(pump_until([&] { return notifier.path_for(n.id).has_value(); }));
  EXPECT_EQ(notifier.path_for(n.id)->string(), "/tmp/bad\xff.pdf");
}

TEST(NoticeText, FitTable) {
  struct Row {
    const char* name;
    std::string in;
    size_t units;
    std::string out;
  };
  const Row rows[] = {
      {"short", "收件失敗", 63, "收件失敗"},
      {"cut", "abcdef", 3, "abc"},
      {"pair not split", "ab\xF0\x9F\x93\x84", 3, "ab"},
      {"pair fits", "ab\xF0\x9F\x93\x84", 4, "ab\xF0\x9F\x93\x84"},
      {"bad bytes", "a\xff", 5, "a\xEF\xBF\xBD"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(platform::fit_notice_text(row.in, row.units), row.out);
  }
}

// The agent process, with a session bus: a refused job becomes a desktop
// notice. (Without ZEDID_NOUI; nothing here starts a window.)
TEST_F(NoticesTest, AgentShowsItsNoticesOnTheSessionBus) {
  uint16_t base = pick_port_base();
  ASSERT_NE(base, 0);
  RunningAgent agent(base, {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}}, /*no_ui=*/false);
  ASSERT_TRUE(wait_until([&] { return listening_on(base); }));
  EXPECT_TRUE(send_job(base, "%!PS-Adobe\n").closed_by_agent);
  ASSERT_TRUE(wait_until([&] { return fake_->notices().size() == 1; }));
  auto n = fake_->notices()[0];
  EXPECT_EQ(n.title, "收件失敗");
  EXPECT_EQ(n.body, "收到的不是 PDF，已忽略");
  EXPECT_NE(log_text(env_).find("收件失敗 收到的不是 PDF，已忽略"), std::string::npos);
}

// With ZEDID_NOUI the notice reaches only the log.
TEST_F(NoticesTest, NoUiKeepsNoticesOffTheDesktop) {
  uint16_t base = pick_port_base();
  ASSERT_NE(base, 0);
  RunningAgent agent(base, {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}}, /*no_ui=*/true);
  ASSERT_TRUE(wait_until([&] { return listening_on(base); }));
  EXPECT_TRUE(send_job(base, "%!PS-Adobe\n").closed_by_agent);
  ASSERT_TRUE(wait_until([&] { return log_text(env_).find("收件失敗") != std::string::npos; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(fake_->notices().empty());
}

}  // namespace
