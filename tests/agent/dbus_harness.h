// A private session bus (dbus-daemon) and a fake desktop on it: a
// notification server that records Notify and can emit ActionInvoked (a
// click), and a file manager that records ShowItems. The fake runs on a
// thread and main context of its own, so the code under test can make
// blocking calls to it from the test's thread.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent_harness.h"
#include "platform/process.h"
#include "util/result.h"

namespace agenttest {

// Runs a dbus-daemon of its own with the session configuration and learns its address from what
// the daemon prints; ok() is false when the daemon could not be started or printed nothing in
// time.
class PrivateBus {
 public:
  explicit PrivateBus(const fs::path& dir) {
    fs::create_directories(dir);
    platform::SpawnOptions o;
    // --print-address=1 writes the address to the daemon's stdout, which is piped back here;
    // unix:dir= puts the socket in the given folder.
    o.argv = {"dbus-daemon",       "--config-file=/usr/share/dbus-1/session.conf",
              "--nofork",          "--nopidfile",
              "--print-address=1", "--address=unix:dir=" + dir.string()};
    o.stdout_mode = platform::Stdio::kPipe;
    // A process group of its own, so the daemon is kept apart from the test's own process group.
    o.new_process_group = true;
    auto started = platform::spawn(o);
    if (!started) return;
    daemon_ = std::move(started.value());
    std::string line;
    char c;
    // Reads one byte at a time until a newline, each wait up to 5 s; a timeout, end of file or
    // read error stops the loop with what was read so far.
    pollfd p{daemon_.stdout_fd(), POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 5000) > 0 &&
           read(daemon_.stdout_fd(), &c, 1) == 1)
      line += c;
    // The trailing newline is dropped so the text can go straight to the GDBus address parser.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    address_ = line;
  }
  const std::string& address() const { return address_; }
  bool ok() const { return !address_.empty(); }

  // A new connection of the test's own to the bus.
  GDBusConnection* connect() const {
    // Each call opens a separate connection that the caller owns and must unref; the message-bus
    // flag makes it register with the daemon and get a unique name. Returns null on failure, with
    // no error reported.
    return g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

 private:
  platform::Child daemon_;
  std::string address_;
};

struct RecordedNotice {
  // Given by the fake desktop itself: 1 for the first Notify, 2 for the next, and so on.
  uint32_t id;
  std::string title;
  std::string body;
  std::vector<std::string> actions;
};

// A fake service on its own thread, main context and bus connection, so the
// code under test may make blocking calls to it from the test's thread.
// Subclasses register their objects and names in setup().
class FakeBusService {
 public:
  virtual ~FakeBusService() = default;

 protected:
  // The promise lives on this frame; run() touches it only up to set_value, which this waits for,
  // so objects and names are registered before start() returns.
  void start(const PrivateBus& bus) {
    std::promise<void> ready;
    thread_ = std::thread([&] { run(bus, ready); });
    ready.get_future().wait();
  }
  // Returns at once if start() never ran. Subclass destructors call this so the thread has ended
  // before their recorded vectors are destroyed.
  void stop() {
    if (!thread_.joinable()) return;
    g_main_loop_quit(loop_);
    thread_.join();
  }
  virtual void setup(GDBusConnection* conn) = 0;

  // Registers interface `index` of the XML at path, with this as user data.
  void serve(GDBusConnection* conn, const char* xml, int index, const char* path,
             const GDBusInterfaceVTable* vtable) {
    // The XML is parsed on every call; the node info is dropped once the interface is registered.
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    g_dbus_connection_register_object(conn, path, info->interfaces[index], vtable, this, nullptr,
                                      nullptr);
    g_dbus_node_info_unref(info);
  }
  static void request_name(GDBusConnection* conn, const char* name) {
    // Blocks up to 5 s; the reply is discarded and a refused name goes unreported.
    GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", name, 4u), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }

  // Written on the service thread before start() returns and read afterwards by click() on the
  // test thread; mutex_ guards only the recorded lists.
  GDBusConnection* conn_ = nullptr;
  std::mutex mutex_;

 private:
  void run(const PrivateBus& bus, std::promise<void>& ready) {
    GMainContext* ctx = g_main_context_new();
    // The context is pushed before connecting, so the new connection dispatches its method calls
    // on this thread's loop and not on the test's.
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    conn_ = bus.connect();
    // Without a connection nothing is served, but ready is still set so start() does not hang.
    if (conn_) setup(conn_);
    ready.set_value();
    g_main_loop_run(loop_);
    // Runs after stop() quits the loop: the connection is closed and released before its context
    // is popped and freed.
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
};

// A notification server and (optionally) a file manager.
class FakeDesktop : public FakeBusService {
 public:
  // with_file_manager_ is set before start() because setup() reads it on the service thread;
  // start() is called here, not in the base, because setup() is virtual.
  explicit FakeDesktop(const PrivateBus& bus, bool with_file_manager = true)
      : with_file_manager_(with_file_manager) {
    start(bus);
  }
  ~FakeDesktop() override { stop(); }

  std::vector<RecordedNotice> notices() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
  }
  std::vector<std::string> shown_items() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }
  // What a click on a notice sends.
  void click(uint32_t id) {
    g_dbus_connection_emit_signal(conn_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
    g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
  }

 private:
  // Interface 0 is the notification server and interface 1 the file manager, matching the indexes
  // passed to serve().
  static constexpr const char* kXml = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)xml";

  void setup(GDBusConnection* conn) override {
    // Static, so the table outlives the registrations that point to it.
    static const GDBusInterfaceVTable vtable = {&FakeDesktop::on_method, nullptr, nullptr, {}};
    serve(conn, kXml, 0, "/org/freedesktop/Notifications", &vtable);
    request_name(conn, "org.freedesktop.Notifications");
    // Without a file manager neither the object nor the name exists, so a ShowItems call from the
    // code under test gets a bus error.
    if (with_file_manager_) {
      serve(conn, kXml, 1, "/org/freedesktop/FileManager1", &vtable);
      request_name(conn, "org.freedesktop.FileManager1");
    }
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* call,
                        gpointer data) {
    auto* self = static_cast<FakeDesktop*>(data);
    std::string m = method;
    if (m == "GetCapabilities") {
      // The capabilities it claims are only "body" and "actions".
      const gchar* caps[] = {"body", "actions", nullptr};
      g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
    } else if (m == "Notify") {
      const gchar *app, *icon, *title, *body;
      guint32 replaces;
      GVariantIter* actions;
      GVariant* hints;
      gint32 timeout;
      // The &s strings are borrowed from params and copied into the notice before the call
      // returns; the actions iterator and hints are owned here and freed below.
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &title, &body, &actions,
                    &hints, &timeout);
      RecordedNotice n;
      n.title = title;
      n.body = body;
      const gchar* a;
      while (g_variant_iter_loop(actions, "&s", &a)) n.actions.push_back(a);
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        // The replaces id is ignored: each Notify gets a new id, equal to the number of notices
        // recorded so far, the new one included.
        n.id = static_cast<uint32_t>(self->notices_.size() + 1);
        self->notices_.push_back(n);
      }
      g_dbus_method_invocation_return_value(call, g_variant_new("(u)", n.id));
    } else if (m == "ShowItems" || m == "ShowFolders") {
      GVariantIter* uris;
      const gchar* startup;
      g_variant_get(params, "(as&s)", &uris, &startup);
      const gchar* u;
      std::lock_guard<std::mutex> lock(self->mutex_);
      while (g_variant_iter_loop(uris, "&s", &u)) self->shown_.push_back(u);
      g_variant_iter_free(uris);
      g_dbus_method_invocation_return_value(call, nullptr);
    }
  }

  bool with_file_manager_;
  std::vector<RecordedNotice> notices_;
  std::vector<std::string> shown_;
};

// A panel's StatusNotifierWatcher: records who registers an item.
class FakeWatcher : public FakeBusService {
 public:
  // start() is called here for the same reason as in FakeDesktop: setup() is virtual.
  explicit FakeWatcher(const PrivateBus& bus) { start(bus); }
  ~FakeWatcher() override { stop(); }

  // "<sender> <service>" per registration.
  std::vector<std::string> registered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
  }

 private:
  static constexpr const char* kXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  </interface>
</node>)xml";

  void setup(GDBusConnection* conn) override {
    static const GDBusInterfaceVTable vtable = {&FakeWatcher::on_method, nullptr, nullptr, {}};
    serve(conn, kXml, 0, "/StatusNotifierWatcher", &vtable);
    request_name(conn, "org.kde.StatusNotifierWatcher");
  }

  static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar*, GVariant* params, GDBusMethodInvocation* call,
                        gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // sender is the caller's unique bus name, so a test can tell which connection registered,
      // not only what it passed.
      self->items_.push_back(std::string(sender) + " " + service);
    }
    g_dbus_method_invocation_return_value(call, nullptr);
  }

  std::vector<std::string> items_;
};

// Runs the test thread's default main context until cond holds.
inline bool pump_until(const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = 30000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // Dispatches everything pending without blocking, then checks the condition, then waits 10 ms.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last check after the time is up, so a condition met during the final sleep still counts.
  return cond();
}

}  // namespace agenttest
