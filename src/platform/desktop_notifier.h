// Notices on the desktop: org.freedesktop.Notifications over GDBus.
//
// Every notice carries the action "default" (a click on it). The server
// gives each notice its own id, and the notifier remembers the click path per
// id, so a click acts on the notice clicked, not on the one shown last. A
// notice without a path opens the window.
//
// Main-loop thread only: create, show and destroy it on the thread that runs
// the default GLib main context; signals and replies arrive there.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include <string>
#include <string_view>

namespace platform {

struct DesktopNotice {
  std::string title;
  std::string body;
  std::filesystem::path click_path;  // empty: a click opens the window
};

// Text as a notification server may take it: valid UTF-8, at most max_units
// UTF-16 units, never cut inside a character (a pair counts as two units).
std::string fit_notice_text(std::string_view text, size_t max_units);

inline constexpr size_t kNoticeTitleUnits = 63;
inline constexpr size_t kNoticeBodyUnits = 255;

class DesktopNotifier {
 public:
  struct Hooks {
    std::function<void(const std::filesystem::path&)> reveal;
    std::function<void()> open_window;
  };

  // bus: a session-bus connection (a reference is taken); nullptr makes
  // show() a no-op.
  DesktopNotifier(GDBusConnection* bus, Hooks hooks);
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  void show(const DesktopNotice& notice);

  // For tests: the path a click on notification id would show.
  std::optional<std::filesystem::path> path_for(uint32_t id) const;

 private:
  struct Pending;
  static void on_notify_reply(GObject* source, GAsyncResult* res, gpointer data);
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* signal, GVariant* params, gpointer self);
  void remember(uint32_t id, std::filesystem::path path);
  void clicked(uint32_t id);

  GDBusConnection* bus_ = nullptr;
  Hooks hooks_;
  GCancellable* cancel_ = nullptr;
  guint action_sub_ = 0;
  bool markup_ = false;
  std::map<uint32_t, std::filesystem::path> paths_;
  std::deque<uint32_t> order_;  // oldest first, to bound paths_
};

}  // namespace platform
