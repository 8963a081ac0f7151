// The tray icon: a StatusNotifierItem exported over GDBus and registered with
// org.kde.StatusNotifierWatcher when one exists (no GTK, no X11 tray).
//
// A click opens the window; its menu (com.canonical.dbusmenu) offers
// "開啟視窗", "開啟存檔資料夾" and "結束收件（下次開機或開啟視窗會再啟動）".
// When the watcher (the panel) appears again, the icon is registered again,
// as the icon is re-added after the taskbar restarts; that also happens when
// the icon was not added at start.
//
// Main-loop thread only.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <functional>

namespace platform {

inline constexpr const char* kTrayTooltip = "Quorvel PDF 虛擬印表機（收件中）";

class TrayIcon {
 public:
  struct Hooks {
    std::function<void()> open_window;
    std::function<void()> open_save_folder;
    std::function<void()> quit;
  };

  // add_now: register at once when a watcher is present (false under
  // ZEDID_NOUI).
  TrayIcon(GDBusConnection* bus, bool add_now, Hooks hooks);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  bool registered() const { return registered_; }

 private:
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant*, GDBusMethodInvocation* call, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError**, gpointer self);
  static void on_menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* params, GDBusMethodInvocation* call,
                             gpointer self);
  static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* property, GError**, gpointer self);
  void register_with_watcher();
  void menu_clicked(int id);

  GDBusConnection* bus_ = nullptr;
  Hooks hooks_;
  bool add_next_ = false;
  bool registered_ = false;
  guint object_id_ = 0;
  guint menu_id_ = 0;
  guint watch_id_ = 0;
};

}  // namespace platform
