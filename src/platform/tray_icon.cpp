/*
 * Publishes a tray icon over D-Bus. It exports a StatusNotifierItem object and a dbusmenu object
 * on the caller's connection, watches for the StatusNotifierWatcher name, and registers the item
 * with the watcher when the name appears. Clicks on the icon and menu events arrive through the
 * GDBus vtable callbacks, which recover the TrayIcon from the user data pointer and run the
 * matching hook. The registrations and the name watch hold `this`, so the object must keep one
 * address for its whole life. The destructor removes the registrations and the watch before
 * dropping the connection reference.
 */
#include "platform/tray_icon.h"

#include <glib-object.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// The constructor picks the interfaces by position, so the item interface must stay first and the
// menu interface second.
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
    <property name="Menu" type="o" access="read"/>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/><arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>)xml";

// The menu, root (0) first. Ids are what Event names.
struct MenuItem {
  int id;
  // Ids 1 to 3 map to hooks in menu_clicked. Id 10 is the separator and does nothing when clicked.
  // The root id 0 is not in this table.
  const char* label;  // nullptr: a separator
};
constexpr int kOpenWindowItem = 1;
constexpr int kOpenFolderItem = 2;
constexpr int kQuitItem = 3;
constexpr MenuItem kMenu[] = {
    {kOpenWindowItem, "開啟視窗"},
    {kOpenFolderItem, "開啟存檔資料夾"},
    {10, nullptr},
    {kQuitItem, "結束收件（下次開機或開啟視窗會再啟動）"},
};

// A null item stands for the root, which only declares that it has children. The GVariant returned
// here is floating and is consumed by the '@' format in the caller.
GVariant* item_properties(const MenuItem* item) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (!item) {
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else if (!item->label) {
    g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item->label));
  }
  return g_variant_builder_end(&props);
}

const MenuItem* find_item(int id) {
  for (const MenuItem& item : kMenu)
    if (item.id == id) return &item;
  return nullptr;
}

// The whole menu is rebuilt on every call, and the revision is always 1 because the menu never
// changes. Each child has an empty children array.
GVariant* menu_layout() {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  for (const MenuItem& item : kMenu) {
    GVariant* child = g_variant_new("(i@a{sv}@av)", item.id, item_properties(&item),
                                    g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
    g_variant_builder_add(&children, "v", child);
  }
  // GetLayout's parentId and recursionDepth are ignored; the reply is always the root with every
  // item under it.
  return g_variant_new("(u(i@a{sv}av))", 1u, 0, item_properties(nullptr), &children);
}

}  // namespace

TrayIcon::TrayIcon(GDBusConnection* bus, bool add_now, Hooks hooks)
    : hooks_(std::move(hooks)), add_next_(add_now) {
  // Without a bus the object stays inert, and the destructor returns early for the same reason.
  if (!bus) return;
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // If the XML fails to parse, both object ids stay 0. The name watch still starts, but
  // register_with_watcher returns early.
  if (info) {
    static const GDBusInterfaceVTable vtable = {
        &TrayIcon::on_method, &TrayIcon::on_get_property, nullptr, {}};
    object_id_ = g_dbus_connection_register_object(bus_, kItemPath, info->interfaces[0], &vtable,
                                                   this, nullptr, nullptr);
    static const GDBusInterfaceVTable menu_vtable = {
        &TrayIcon::on_menu_method, &TrayIcon::on_menu_property, nullptr, {}};
    menu_id_ = g_dbus_connection_register_object(bus_, kMenuPath, info->interfaces[1], &menu_vtable,
                                                 this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
  }
  // The objects are registered before the watch starts, so a watcher that is already present finds
  // the item when registration is requested.
  watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             &TrayIcon::on_watcher_appeared,
                                             &TrayIcon::on_watcher_vanished, this, nullptr);
}

TrayIcon::~TrayIcon() {
  if (!bus_) return;
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  if (menu_id_) g_dbus_connection_unregister_object(bus_, menu_id_);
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
  // Setting add_next_ here means the next appearance registers the icon even when the object was
  // built with add_now false.
  tray->registered_ = false;
  tray->add_next_ = true;
}

void TrayIcon::register_with_watcher() {
  if (!object_id_) return;
  // The item is registered under the connection's unique name, and the watcher then looks for it
  // at the item path.
  const gchar* own_name = g_dbus_connection_get_unique_name(bus_);
  if (!own_name) return;
  // This is a synchronous call with a 2000 ms limit, so it can block the caller's loop for up to
  // two seconds. A failure leaves registered_ false and is not retried until the watcher appears
  // again.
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
  // A primary or secondary click both open the window. ContextMenu and Scroll do nothing, but
  // every method still gets an empty reply so the caller is not left waiting.
  if ((std::strcmp(method, "Activate") == 0 || std::strcmp(method, "SecondaryActivate") == 0) &&
      tray->hooks_.open_window)
    tray->hooks_.open_window();
  g_dbus_method_invocation_return_value(call, nullptr);
}

GVariant* TrayIcon::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* property, GError**, gpointer) {
  if (std::strcmp(property, "Category") == 0) return g_variant_new_string("ApplicationStatus");
  if (std::strcmp(property, "Id") == 0) return g_variant_new_string("QuorvelPDF");
  if (std::strcmp(property, "Title") == 0) return g_variant_new_string("Quorvel PDF");
  if (std::strcmp(property, "Status") == 0) return g_variant_new_string("Active");
  if (std::strcmp(property, "IconName") == 0) return g_variant_new_string("printer");
  // ItemIsMenu is false, so a click arrives as Activate, and the menu is fetched through the Menu
  // path instead.
  if (std::strcmp(property, "ItemIsMenu") == 0) return g_variant_new_boolean(FALSE);
  if (std::strcmp(property, "Menu") == 0) return g_variant_new_object_path(kMenuPath);
  if (std::strcmp(property, "ToolTip") == 0) {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    // The tooltip has no pixmaps, only the icon name, a title from kTrayTooltip and an empty body.
    return g_variant_new("(sa(iiay)ss)", "printer", &pixmaps, kTrayTooltip, "");
  }
  return nullptr;
}

void TrayIcon::on_menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* method, GVariant* params, GDBusMethodInvocation* call,
                              gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  std::string m = method;
  if (m == "GetLayout") {
    g_dbus_method_invocation_return_value(call, menu_layout());
  } else if (m == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    GVariant* names = nullptr;
    // The requested property names are ignored, so every property of each item is returned.
    g_variant_get(params, "(ai@as)", &ids, &names);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    while (g_variant_iter_loop(ids, "i", &id)) {
      const MenuItem* item = find_item(id);
      // Unknown ids are dropped from the answer; id 0 is answered as the root.
      if (item || id == 0) g_variant_builder_add(&out, "(i@a{sv})", id, item_properties(item));
    }
    g_variant_iter_free(ids);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(call, g_variant_new("(a(ia{sv}))", &out));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    // With "&s", name borrows the string held inside params, which stays alive for the call.
    g_variant_get(params, "(i&s)", &id, &name);
    const MenuItem* item = find_item(id);
    if (item && item->label && std::strcmp(name, "label") == 0) {
      g_dbus_method_invocation_return_value(
          call, g_variant_new("(v)", g_variant_new_string(item->label)));
    } else {
      g_dbus_method_invocation_return_dbus_error(call, "com.canonical.dbusmenu.Error",
                                                 "no such property");
    }
  } else if (m == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    // The reply goes out before the hook runs, so a hook that opens a window or quits does so
    // after the sender has its answer.
    g_dbus_method_invocation_return_value(call, nullptr);
    if (std::strcmp(event, "clicked") == 0) tray->menu_clicked(id);
  } else if (m == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    std::vector<int> clicked;
    gint32 id = 0;
    const gchar* event = nullptr;
    // Clicked ids are collected first. The reply, with an empty idErrors list, is then sent, and
    // only after that do the hooks run, in the order the events came.
    while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr))
      if (std::strcmp(event, "clicked") == 0) clicked.push_back(id);
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    for (int c : clicked) tray->menu_clicked(c);
  } else if (m == "AboutToShow") {
    // FALSE tells the caller the layout needs no refresh before it is shown.
    g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                            g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_value(call, nullptr);
  }
}

GVariant* TrayIcon::on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* property, GError**, gpointer) {
  // Version 3 is the dbusmenu protocol revision that the methods above follow.
  if (std::strcmp(property, "Version") == 0) return g_variant_new_uint32(3);
  if (std::strcmp(property, "TextDirection") == 0) return g_variant_new_string("ltr");
  if (std::strcmp(property, "Status") == 0) return g_variant_new_string("normal");
  if (std::strcmp(property, "IconThemePath") == 0) return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

void TrayIcon::menu_clicked(int id) {
  std::function<void()>* hook = nullptr;
  if (id == kOpenWindowItem) hook = &hooks_.open_window;
  if (id == kOpenFolderItem) hook = &hooks_.open_save_folder;
  if (id == kQuitItem) hook = &hooks_.quit;
  // Ids without a hook, or hooks left unset, are ignored.
  if (hook && *hook) (*hook)();
}

}  // namespace platform
