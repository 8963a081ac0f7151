// The tray item against a fake panel on a private session bus.
#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent_harness.h"
#include "dbus_harness.h"
#include "platform/process.h"
#include "support/polling.h"
#include "support/test_env.h"

namespace {

using namespace agenttest;

// Each test gets its own isolated root, a private session bus under it, a client connection to
// that bus and a port base for the agent; the bus must exist before the connection is made.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_unique<PrivateBus>(env_.root() / "bus");
    ASSERT_TRUE(bus_->ok());
    conn_ = bus_->connect();
    ASSERT_NE(conn_, nullptr);
    // A zero base is taken to mean no usable ports were found, so the test stops there.
    base_ = pick_port_base();
    ASSERT_NE(base_, 0);
  }
  void TearDown() override {
    // conn_ stays null when SetUp failed before connecting, so only a real connection is closed
    // and released.
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
  }
  // Blocks up to 5000 ms; with no error out-parameter, any failure comes back as null, and the
  // caller owns and must unref a non-null reply.
  GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method,
                 GVariant* params) {
    return g_dbus_connection_call_sync(conn_, dest.c_str(), path, iface, method, params, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }
  // The unique bus name the agent registered with.
  std::string item_owner(FakeWatcher& watcher) {
    // Takes the latest registration and keeps the text before its first space; an entry with no
    // space is returned whole.
    auto items = watcher.registered();
    if (items.empty()) return "";
    return items.back().substr(0, items.back().find(' '));
  }

  testsupport::IsolatedEnv env_;
  std::unique_ptr<PrivateBus> bus_;
  GDBusConnection* conn_ = nullptr;
  uint16_t base_ = 0;
};

TEST_F(TrayTest, ItemRegistersAndItsMenuWorks) {
  FakeWatcher watcher(*bus_);
  FakeDesktop desktop(*bus_);
  fs::path saves = env_.root() / "saves";
  fs::create_directories(saves);
  // The save folder is set before the agent starts, so the later folder click can be checked
  // against it.
  testsupport::write_file(env_.data() / "config.txt", "dir=" + saves.string() + "\n");
  RunningAgent agent(base_, {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}}, /*no_ui=*/false);
  ASSERT_TRUE(wait_until([&] { return watcher.registered().size() == 1; }));
  std::string owner = item_owner(watcher);

  // The ToolTip value is a struct of icon name, pixmaps, title and description; only the title is
  // read, borrowed from inner, so inner is released after the check.
  GVariant* tip = call(owner, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"));
  ASSERT_NE(tip, nullptr);
  GVariant* inner = nullptr;
  g_variant_get(tip, "(v)", &inner);
  const gchar* title = nullptr;
  g_variant_get(inner, "(&sa(iiay)&ss)", nullptr, nullptr, &title, nullptr);
  EXPECT_STREQ(title, "Quorvel PDF 虛擬印表機（收件中）");
  g_variant_unref(inner);
  g_variant_unref(tip);

  // Root id 0 with depth -1 asks for the whole menu tree, and the empty list asks for all
  // properties; the printed text is searched for each label.
  GVariant* layout = call(owner, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout, nullptr);
  gchar* printed = g_variant_print(layout, FALSE);
  std::string text = printed;
  g_free(printed);
  g_variant_unref(layout);
  EXPECT_NE(text.find("開啟視窗"), std::string::npos) << text;
  EXPECT_NE(text.find("開啟存檔資料夾"), std::string::npos);
  EXPECT_NE(text.find("separator"), std::string::npos);
  EXPECT_NE(text.find("結束收件（下次開機或開啟視窗會再啟動）"), std::string::npos);

  // "開啟存檔資料夾" shows the settings' save folder.
  GVariant* r = call(owner, "/MenuBar", "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", 2, "clicked", g_variant_new_int32(0), 0u));
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
  // The folder is shown after the call returns, so the test polls for it.
  ASSERT_TRUE(wait_until([&] { return desktop.shown_items().size() == 1; }));
  EXPECT_NE(desktop.shown_items()[0].find("/saves"), std::string::npos);

  // The quit item ends the agent like the close command.
  r = call(owner, "/MenuBar", "com.canonical.dbusmenu", "Event",
           g_variant_new("(isvu)", 3, "clicked", g_variant_new_int32(0), 0u));
  // The agent may exit before replying, so a null reply is not a failure here.
  if (r) g_variant_unref(r);
  platform::ExitStatus st = agent.child().wait_for(5s);
  EXPECT_FALSE(st.timed_out);
  EXPECT_EQ(st.code, 0);
}

// Under ZEDID_NOUI no icon at start, but a panel that starts again adds it.
TEST_F(TrayTest, NoUiAddsTheIconOnlyWhenThePanelComesBack) {
  auto watcher = std::make_unique<FakeWatcher>(*bus_);
  RunningAgent agent(base_, {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}}, /*no_ui=*/true);
  // Listening proves the agent is up; the extra 300 ms gives a late registration time to show.
  ASSERT_TRUE(wait_until([&] { return listening_on(base_); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(watcher->registered().empty());
  // Dropping the watcher and making a new one stands for the panel starting again, which the agent
  // must answer by registering.
  watcher.reset();
  watcher = std::make_unique<FakeWatcher>(*bus_);
  EXPECT_TRUE(wait_until([&] { return watcher->registered().size() == 1; }));
}

// Without a panel nothing is registered and the agent runs all the same.
TEST_F(TrayTest, NoPanelNoIcon) {
  RunningAgent agent(base_, {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}}, /*no_ui=*/false);
  ASSERT_TRUE(wait_until([&] { return listening_on(base_); }));
  // The watcher appears only after the agent is already listening.
  FakeWatcher late(*bus_);  // a panel that appears later gets the icon
  EXPECT_TRUE(wait_until([&] { return late.registered().size() == 1; }));
}

}  // namespace
