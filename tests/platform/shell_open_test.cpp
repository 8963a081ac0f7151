/*
 * Tests shell_open, show_in_file_manager and reveal_in_file_manager. A fixture puts a recording
 * xdg-open stub first on PATH and points the session bus at an address that does not exist, so
 * each call is judged by the arguments the stub received. FakeFileManager starts a private
 * dbus-daemon; after serve() it owns org.freedesktop.FileManager1 and records the ShowItems and
 * ShowFolders calls made to it. That lets a test check that a serving file manager is asked over
 * the bus instead of xdg-open being run.
 */
#include "platform/shell_open.h"

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "argv_record.h"
#include "platform/process.h"
#include "support/test_env.h"
#include "util/env.h"
#include "util/result.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A fake xdg-open first on PATH that records its arguments, and a session
// bus address that is private to the test (none, unless a test starts one).
class ShellOpen : public ::testing::Test {
 protected:
  // PATH and the bus address are saved before being overwritten, so TearDown can put both back;
  // util::reload_env follows every change to the environment.
  void SetUp() override {
    stubs_ = env_.root() / "stubs";
    record_ = env_.root() / "xdg-open.record";
    platformtest::write_argv_recorder(stubs_ / "xdg-open", record_, false);
    const char* path = getenv("PATH");
    // An unset PATH is saved as an empty string.
    saved_path_ = path ? path : "";
    const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
    // saved_bus_ stays empty when no bus address was set, so TearDown unsets it instead of setting
    // an empty value.
    if (bus) saved_bus_ = bus;
    setenv("PATH", (stubs_.string() + ":" + saved_path_).c_str(), 1);
    // Any attempt to use this bus fails, so by default every call must take the xdg-open route.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    util::reload_env();
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    if (saved_bus_)
      setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_->c_str(), 1);
    else
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    util::reload_env();
  }
  // The arguments of the one xdg-open started since the last call.
  std::vector<std::string> opened() { return platformtest::take_argv_record(record_); }
  // Waits 300 ms before checking, so a late xdg-open start would have had time to leave its
  // record; no record file means none was run.
  bool nothing_opened() {
    std::this_thread::sleep_for(300ms);
    return !fs::exists(record_);
  }

  testsupport::IsolatedEnv env_;
  fs::path stubs_, record_;
  std::string saved_path_;
  std::optional<std::string> saved_bus_;
};

TEST_F(ShellOpen, OddFileNamesArriveIntact) {
  // Names with spaces, quotes, command substitution, backticks, a leading dash, non-ASCII text and
  // an apostrophe, each of which would change meaning if parsed by a shell.
  const std::vector<std::string> names = {"a b.pdf", "say \"hi\".pdf", "$(touch x).pdf", "`id`.pdf",
                                          "-rf.pdf", "機密 文件.pdf",  "it's.pdf"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const fs::path file = env_.root() / "docs" / name;
    testsupport::write_file(file, "x");
    platform::shell_open(file);
    // Exactly one argument, the full path as written, must reach xdg-open.
    EXPECT_EQ(opened(), std::vector<std::string>{file.string()});
  }
  // A relative path reaches xdg-open absolute, so it never starts with "-".
  ASSERT_EQ(chdir((env_.root() / "docs").c_str()), 0);
  platform::shell_open("-rf.pdf");
  EXPECT_EQ(opened(), std::vector<std::string>{(env_.root() / "docs" / "-rf.pdf").string()});
  // The working directory is moved back to the source folder, so later tests do not run inside the
  // test's own folder.
  ASSERT_EQ(chdir(testsupport::source_dir().c_str()), 0);
}

TEST_F(ShellOpen, AnOpenerThatFailsIsReportedWithItsStatus) {
  const fs::path file = env_.root() / "a.xyz";
  testsupport::write_file(file, "x");
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<platform::OpenFailure, std::string>> failures;
  // The failure callback may run on another thread, so reports are appended under mu and the
  // condition variable wakes the waiting test.
  auto on_failure = [&](platform::OpenFailure why, const std::string& how) {
    std::lock_guard g(mu);
    failures.emplace_back(why, how);
    cv.notify_all();
  };
  // Opened: nothing to report.
  platform::shell_open(file, on_failure);
  EXPECT_EQ(opened(), std::vector<std::string>{file.string()});
  // "No program handles it": xdg-open exits 3.
  testsupport::write_file(stubs_ / "xdg-open", "#!/bin/sh\nexit 3\n");
  fs::permissions(stubs_ / "xdg-open", fs::perms::owner_all);
  platform::shell_open(file, on_failure);
  {
    std::unique_lock g(mu);
    // This report arrives asynchronously, so the test waits up to 10 s for it; the detail must
    // read "exit 3".
    ASSERT_TRUE(cv.wait_for(g, 10s, [&] { return !failures.empty(); }));
    EXPECT_EQ(failures.back(), std::pair(platform::OpenFailure::kNoProgram, std::string("exit 3")));
  }
  // No opener at all: nothing can open the file either.
  setenv("PATH", (env_.root() / "empty").c_str(), 1);
  util::reload_env();
  platform::shell_open(file, on_failure);
  std::unique_lock g(mu);
  // No wait here: the count is checked right after the call, so a missing opener must be reported
  // before shell_open returns.
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures.back().first, platform::OpenFailure::kNoProgram);
}

TEST_F(ShellOpen, WithoutABusTheFolderIsOpened) {
  // The folder name holds "$x" and the file name starts with "-" and holds non-ASCII text, both of
  // which must pass through unchanged.
  const fs::path folder = env_.root() / "out $x";
  const fs::path file = folder / "-報告.pdf";
  testsupport::write_file(file, "x");
  // Without a bus, a file given to show_in_file_manager opens its folder, and a folder opens
  // itself; reveal_in_file_manager does the same.
  platform::show_in_file_manager(file);
  EXPECT_EQ(opened(), std::vector<std::string>{folder.string()});
  platform::show_in_file_manager(folder);
  EXPECT_EQ(opened(), std::vector<std::string>{folder.string()});
  platform::reveal_in_file_manager(file);
  EXPECT_EQ(opened(), std::vector<std::string>{folder.string()});
  // Gone, but its folder is still there.
  platform::reveal_in_file_manager(folder / "gone.pdf");
  EXPECT_EQ(opened(), std::vector<std::string>{folder.string()});
}

// A private message bus with a fake org.freedesktop.FileManager1 on it.
class FakeFileManager {
 public:
  // Writes a session bus config that listens in dir with an allow-all policy, then starts
  // dbus-daemon printing its address to the stdout pipe, read byte by byte up to the newline. If
  // spawn fails, address_ stays empty, which the test checks.
  explicit FakeFileManager(const fs::path& dir) {
    const fs::path conf = dir / "bus.conf";
    testsupport::write_file(
        conf,
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:dir=" +
            dir.string() +
            "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
            "send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/>"
            "<allow own=\"*\"/></policy></busconfig>\n");
    platform::SpawnOptions o;
    o.argv = {"dbus-daemon", "--config-file=" + conf.string(), "--nofork", "--print-address=1"};
    o.stdout_mode = platform::Stdio::kPipe;
    // Its own process group and die_with_parent keep the daemon from outliving the test process.
    o.new_process_group = true;
    o.die_with_parent = true;
    auto started = platform::spawn(o);
    if (!started) return;
    daemon_ = std::move(started.value());
    std::string line;
    char c;
    while (read(daemon_.stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
    address_ = line;
  }
  // Stops the loop and joins its thread before freeing the loop, closes and releases the
  // connection, frees the context, and only then kills and reaps the daemon.
  ~FakeFileManager() {
    // loop_ is set only by serve(), so a manager that never served skips the loop teardown.
    if (loop_) {
      // Queued on the loop's context, so it also ends a loop not yet running.
      g_main_context_invoke(
          ctx_,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
      if (thread_.joinable()) thread_.join();
      g_main_loop_unref(loop_);
    }
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    if (ctx_) g_main_context_unref(ctx_);
    daemon_.kill_and_reap();
  }
  const std::string& address() const { return address_; }

  // Owns the name and serves ShowItems/ShowFolders until destroyed.
  bool serve() {
    GError* error = nullptr;
    ctx_ = g_main_context_new();
    g_main_context_push_thread_default(ctx_);
    bus_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    bool ok = false;
    if (!bus_) ADD_FAILURE() << "connect: " << error->message;
    if (bus_) {
      static const char kXml[] =
          "<node><interface name='org.freedesktop.FileManager1'>"
          "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' "
          "direction='in'/></method>"
          "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' "
          "direction='in'/></method>"
          "</interface></node>";
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
      // Only the method-call handler is set; there are no properties.
      static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
      ok = g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1",
                                             info->interfaces[0], &vtable, this, nullptr,
                                             nullptr) != 0;
      g_dbus_node_info_unref(info);
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      // Success needs both the object registration and a RequestName reply.
      ok = ok && reply;
      if (reply) g_variant_unref(reply);
      if (!ok) ADD_FAILURE() << "register/RequestName: " << (error ? error->message : "?");
    }
    g_clear_error(&error);
    g_main_context_pop_thread_default(ctx_);
    loop_ = g_main_loop_new(ctx_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(ctx_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(ctx_);
    });
    return ok;
  }

  // Returns a copy taken under mu_, since on_call appends from the loop thread.
  std::vector<std::pair<std::string, std::vector<std::string>>> calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

 private:
  // Copies the string-array first argument of either method, records it with the method name under
  // mu_, and replies with no value; the second argument is ignored.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer self_ptr) {
    auto* self = static_cast<FakeFileManager*>(self_ptr);
    GVariant* uris = g_variant_get_child_value(params, 0);
    std::vector<std::string> list;
    gsize n = 0;
    const gchar** strv = g_variant_get_strv(uris, &n);
    for (gsize i = 0; i < n; ++i) list.emplace_back(strv[i]);
    // g_variant_get_strv hands back an array whose strings belong to the variant, so only the
    // array itself is freed.
    g_free(strv);
    g_variant_unref(uris);
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      self->calls_.emplace_back(method, list);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  platform::Child daemon_;
  std::string address_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::vector<std::string>>> calls_;
};

TEST_F(ShellOpen, RevealAsksTheFileManagerWithAnEncodedUri) {
  FakeFileManager fm(env_.root());
  ASSERT_FALSE(fm.address().empty());
  setenv("DBUS_SESSION_BUS_ADDRESS", fm.address().c_str(), 1);

  const fs::path folder = env_.root() / "out";
  const fs::path file = folder / "a #%b 中.pdf";
  testsupport::write_file(file, "x");
  // The folder path is plain ASCII, so its URI needs no escaping.
  const std::string folder_uri = "file://" + folder.string();  // the test folder is plain ASCII

  // The bus is there but nobody serves the name yet: the folder opens.
  platform::reveal_in_file_manager(file);
  EXPECT_EQ(opened(), std::vector<std::string>{folder.string()});

  ASSERT_TRUE(fm.serve());
  platform::reveal_in_file_manager(file);
  platform::show_in_file_manager(folder);
  // The calls are read right after the two functions return, so each request must have reached the
  // fake, which records it before replying, by then.
  auto calls = fm.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, "ShowItems");
  // Percent-encoding turns space into %20, # into %23, % into %25, and the UTF-8 bytes of 中 into
  // %E4%B8%AD.
  EXPECT_EQ(calls[0].second, std::vector<std::string>{folder_uri + "/a%20%23%25b%20%E4%B8%AD.pdf"});
  EXPECT_EQ(calls[1].first, "ShowFolders");
  EXPECT_EQ(calls[1].second, std::vector<std::string>{folder_uri});
  // With a file manager answering, neither call fell back to xdg-open.
  EXPECT_TRUE(nothing_opened());
}

}  // namespace
