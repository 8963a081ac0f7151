/*
 * Shows desktop notices through the freedesktop Notifications service on a D-Bus connection, and
 * turns a click on one back into a call to the caller's hooks. show() sends Notify asynchronously,
 * and the reply pairs the server's notice id with the notice's click path in a bounded map. The
 * ActionInvoked subscription looks up that id and calls reveal with the path, or open_window when
 * the path is empty. A notifier built without a bus does nothing. The destructor cancels calls
 * still in flight, so their replies never reach a destroyed object.
 */
#include "platform/desktop_notifier.h"

#include <cstring>
#include <utility>

#include "util/utf8.h"

namespace platform {

namespace fs = std::filesystem;

// Keeps whole code points while their UTF-16 length fits max_units, counting two units for each
// code point above U+FFFF: with max_units 3, "a😀b" yields "a😀", because adding b would make 4.
std::string fit_notice_text(std::string_view text, size_t max_units) {
  std::string out;
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = util::next_code_point(text, i);
    size_t need = cp > 0xFFFF ? 2 : 1;
    if (units + need > max_units) break;
    units += need;
    util::append_utf8(out, cp);
  }
  return out;
}

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kAppName = "Quorvel PDF";
// Caps how many id-to-path pairs are kept; once older pairs are dropped, a click on their notices
// does nothing.
constexpr size_t kRememberedNotices = 256;
constexpr int kCallTimeoutMs = 5000;

std::string display_text(std::string_view text, size_t max_units, bool markup) {
  // The limit counts units of the text before markup escaping, so an escaped body can come out
  // longer.
  std::string fitted = fit_notice_text(util::lossy_utf8(text), max_units);
  if (!markup) return fitted;
  // Servers with body markup would read "&" or "<" in a path as markup.
  gchar* escaped = g_markup_escape_text(fitted.c_str(), static_cast<gssize>(fitted.size()));
  std::string out(escaped);
  g_free(escaped);
  return out;
}

// Blocks for up to 2000 ms asking for the server's capabilities; when there is no answer, plain
// text is sent.
bool server_has_markup(GDBusConnection* bus) {
  GVariant* caps = g_dbus_connection_call_sync(bus, kService, kPath, kService, "GetCapabilities",
                                               nullptr, G_VARIANT_TYPE("(as)"),
                                               G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!caps) return false;
  bool markup = false;
  GVariantIter* iter = nullptr;
  const gchar* cap = nullptr;
  g_variant_get(caps, "(as)", &iter);
  while (g_variant_iter_loop(iter, "&s", &cap))
    if (std::strcmp(cap, "body-markup") == 0) markup = true;
  g_variant_iter_free(iter);
  g_variant_unref(caps);
  return markup;
}

}  // namespace

struct DesktopNotifier::Pending {
  DesktopNotifier* self;
  fs::path path;
};

DesktopNotifier::DesktopNotifier(GDBusConnection* bus, Hooks hooks) : hooks_(std::move(hooks)) {
  if (!bus) return;
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  cancel_ = g_cancellable_new();
  // markup_ is set once here and is used for every later notice.
  markup_ = server_has_markup(bus_);
  action_sub_ =
      g_dbus_connection_signal_subscribe(bus_, kService, kService, "ActionInvoked", kPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this, nullptr);
}

DesktopNotifier::~DesktopNotifier() {
  if (!bus_) return;
  // Cancelling first makes each pending Notify reply arrive as an error, so on_notify_reply never
  // uses this object after it is gone.
  g_cancellable_cancel(cancel_);
  g_dbus_connection_signal_unsubscribe(bus_, action_sub_);
  g_object_unref(cancel_);
  g_object_unref(bus_);
}

void DesktopNotifier::show(const DesktopNotice& notice) {
  if (!bus_) return;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "開啟");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  std::string title = display_text(notice.title, kNoticeTitleUnits, false);
  std::string body = display_text(notice.body, kNoticeBodyUnits, markup_);
  // A replaces-id of 0 asks for a new notice and an expire timeout of -1 leaves the duration to
  // the server; the heap Pending holding the click path is freed in on_notify_reply.
  GVariant* params = g_variant_new("(susssasa{sv}i)", kAppName, 0u, "", title.c_str(), body.c_str(),
                                   &actions, &hints, -1);
  g_dbus_connection_call(bus_, kService, kPath, kService, "Notify", params, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancel_, &on_notify_reply,
                         new Pending{this, notice.click_path});
}

void DesktopNotifier::on_notify_reply(GObject* source, GAsyncResult* res, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
  if (reply) {
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    // Only a successful reply gives the server's id, and only then can a later click be matched to
    // the path.
    pending->self->remember(id, std::move(pending->path));
  } else {
    // Cancelled means the notifier is gone: touch nothing of it.
    g_error_free(error);
  }
  delete pending;
}

void DesktopNotifier::remember(uint32_t id, fs::path path) {
  // A repeated id updates its path without moving in order_, so eviction follows the order of
  // first arrival.
  if (paths_.find(id) == paths_.end()) order_.push_back(id);
  paths_[id] = std::move(path);
  while (order_.size() > kRememberedNotices) {
    paths_.erase(order_.front());
    order_.pop_front();
  }
}

std::optional<fs::path> DesktopNotifier::path_for(uint32_t id) const {
  auto it = paths_.find(id);
  if (it == paths_.end()) return std::nullopt;
  return it->second;
}

void DesktopNotifier::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* signal, GVariant* params, gpointer self) {
  // Ignores other signals and any payload not of type (us); only the "default" action leads to a
  // click.
  if (std::strcmp(signal, "ActionInvoked") != 0 ||
      !g_variant_is_of_type(params, G_VARIANT_TYPE("(us)")))
    return;
  guint32 id = 0;
  const gchar* action = nullptr;
  g_variant_get(params, "(u&s)", &id, &action);
  if (std::strcmp(action, "default") == 0) static_cast<DesktopNotifier*>(self)->clicked(id);
}

void DesktopNotifier::clicked(uint32_t id) {
  auto it = paths_.find(id);
  // Another program's notice, or one of ours long forgotten.
  if (it == paths_.end()) return;
  // The path stays: a second click shows the same file again.
  if (!it->second.empty()) {
    if (hooks_.reveal) hooks_.reveal(it->second);
  } else if (hooks_.open_window) {
    hooks_.open_window();
  }
}

}  // namespace platform
