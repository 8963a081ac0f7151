/*
 * Exports a StatusNotifierItem object on a D-Bus connection and registers it with the
 * StatusNotifierWatcher whenever that watcher appears, so the icon comes back after the panel
 * restarts. Property reads are answered from fixed values, and Activate or SecondaryActivate calls
 * the open_window hook. The constructor takes its own reference on the bus. GDBus callbacks
 * receive the raw this pointer, which is why the destructor removes the name watch and the object
 * before dropping that reference.
 */
#include "agent/tray_icon.h"

#include <cstring>

namespace agent {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// Introspection data for the single interface registered from interfaces[0]; it declares the
// methods and properties that on_method and on_get_property answer.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
  </interface>
</node>)xml";

}  // namespace

TrayIcon::TrayIcon(GDBusConnection* bus, bool add_now, Hooks hooks)
    : hooks_(std::move(hooks)), add_next_(add_now) {
  // With no bus the icon stays inert: bus_ remains null, and the destructor returns at once.
  if (!bus) return;
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // Failed XML parsing leaves object_id_ at 0, which later makes register_with_watcher do nothing;
  // the name watch is still set up.
  if (info) {
    // Static because GDBus keeps the pointer to the vtable for as long as the object stays
    // registered.
    static const GDBusInterfaceVTable vtable = {&TrayIcon::on_method, &TrayIcon::on_get_property,
                                                nullptr, {}};
    object_id_ = g_dbus_connection_register_object(bus_, kItemPath, info->interfaces[0], &vtable,
                                                   this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
  }
  watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             &TrayIcon::on_watcher_appeared,
                                             &TrayIcon::on_watcher_vanished, this, nullptr);
}

TrayIcon::~TrayIcon() {
  if (!bus_) return;
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  g_object_unref(bus_);
}

void TrayIcon::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  // The first sighting under ZEDID_NOUI adds nothing; every later one (the
  // panel restarted) adds the icon.
  if (tray->add_next_) tray->register_with_watcher();
  tray->add_next_ = true;
}

void TrayIcon::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  // A vanished watcher forgets the registration, so its next appearance registers again whatever
  // add_now was.
  tray->registered_ = false;
  tray->add_next_ = true;
}

void TrayIcon::register_with_watcher() {
  if (!object_id_) return;
  const gchar* own_name = g_dbus_connection_get_unique_name(bus_);
  if (!own_name) return;
  // A blocking call with a 2000 ms timeout; on any error or timeout the reply is null and
  // registered_ stays false, with no retry until the watcher reappears.
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
      g_variant_new("(s)", own_name), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply) {
    registered_ = true;
    g_variant_unref(reply);
  }
}

void TrayIcon::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* method, GVariant*, GDBusMethodInvocation* call,
                         gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  if ((std::strcmp(method, "Activate") == 0 || std::strcmp(method, "SecondaryActivate") == 0) &&
      tray->hooks_.open_window)
    tray->hooks_.open_window();
  // Every method, Activate or not, gets an empty reply so the caller is not left waiting.
  g_dbus_method_invocation_return_value(call, nullptr);
}

GVariant* TrayIcon::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* property, GError**, gpointer) {
  if (std::strcmp(property, "Category") == 0) return g_variant_new_string("ApplicationStatus");
  if (std::strcmp(property, "Id") == 0) return g_variant_new_string("QuorvelPDF");
  if (std::strcmp(property, "Title") == 0) return g_variant_new_string("Quorvel PDF");
  if (std::strcmp(property, "Status") == 0) return g_variant_new_string("Active");
  if (std::strcmp(property, "IconName") == 0) return g_variant_new_string("printer");
  if (std::strcmp(property, "ItemIsMenu") == 0) return g_variant_new_boolean(FALSE);
  if (std::strcmp(property, "ToolTip") == 0) {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    // ToolTip is (icon name, empty pixmap array, title, empty description), with kTrayTooltip in
    // the title slot.
    return g_variant_new("(sa(iiay)ss)", "printer", &pixmaps, kTrayTooltip, "");
  }
  return nullptr;
}

}  // namespace agent
