#include "platform/shell_open.h"

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>
#include <sys/stat.h>

#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "util/result.h"

namespace platform {
namespace {

// Long enough for a file manager that is started on demand by the bus.
constexpr int kFileManagerCallTimeoutMs = 10000;

fs::path absolute_path(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs;
}

void start_xdg_open(const fs::path& target) {
  SpawnOptions o;
  o.argv = {"xdg-open", absolute_path(target).string()};
  (void)start_detached(o);
}

// ShowItems or ShowFolders with the one path. A private connection per call:
// the shared session-bus singleton would pin the first bus address for the
// life of the process.
bool ask_file_manager(const char* method, const fs::path& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(absolute_path(path).c_str(), nullptr, &error);
  if (!uri) {
    g_clear_error(&error);
    return false;
  }
  bool ok = false;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusConnection* bus = nullptr;
  if (address) {
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (bus) {
    const gchar* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", method, g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kFileManagerCallTimeoutMs, nullptr, &error);
    if (reply) {
      ok = true;
      g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_clear_error(&error);
  g_free(address);
  g_free(uri);
  return ok;
}

enum class PathKind { kMissing, kFile, kFolder, kOther };

PathKind kind_of(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return PathKind::kMissing;
  if (S_ISDIR(st.st_mode)) return PathKind::kFolder;
  if (S_ISREG(st.st_mode)) return PathKind::kFile;
  return PathKind::kOther;
}

fs::path parent_or_self(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? path : parent;
}

}  // namespace

std::optional<OpenFailure> open_failure_of(bool exited, int code) {
  if (!exited) return OpenFailure::kOther;
  switch (code) {
    case 0: return std::nullopt;
    case 2: return OpenFailure::kFileGone;
    case 3: return OpenFailure::kNoProgram;
    case 4: return OpenFailure::kProgramFailed;
    default: return OpenFailure::kOther;
  }
}

void shell_open(const fs::path& path, OpenFailed failed) {
  if (!failed) {
    start_xdg_open(path);
    return;
  }
  SpawnOptions o;
  o.argv = {"xdg-open", absolute_path(path).string()};
  auto started = spawn(o);
  if (!started) {
    // Without an opener nothing can open the file; any other failure to
    // start is the system's.
    failed(find_program("xdg-open") ? OpenFailure::kOther : OpenFailure::kNoProgram,
           started.error().text + " " + started.error().detail);
    return;
  }
  const OpenFailed report = failed;
  try {
    std::thread([child = std::move(started.value()), failed = std::move(failed)]() mutable {
      const ExitStatus status = child.wait();
      const auto why = open_failure_of(status.exited, status.code);
      if (!why) return;
      failed(*why, status.exited ? "exit " + std::to_string(status.code)
                                 : "signal " + std::to_string(status.signal));
    }).detach();
  } catch (const std::system_error& e) {
    // No thread to wait with: the opener was ended with its Child.
    report(OpenFailure::kOther, e.what());
  }
}

void show_in_file_manager(const fs::path& path) {
  const fs::path abs = absolute_path(path);
  switch (kind_of(abs)) {
    case PathKind::kFile:
      if (!ask_file_manager("ShowItems", abs)) start_xdg_open(parent_or_self(abs));
      return;
    case PathKind::kFolder:
      if (!ask_file_manager("ShowFolders", abs)) start_xdg_open(abs);
      return;
    case PathKind::kOther:
    case PathKind::kMissing: start_xdg_open(abs); return;
  }
}

void reveal_in_file_manager(const fs::path& path) {
  const fs::path abs = absolute_path(path);
  if (ask_file_manager("ShowItems", abs)) return;
  // The bus has just failed for this path: open its folder directly. A path
  // that is gone gets its folder shown by the file manager where possible.
  switch (kind_of(abs)) {
    case PathKind::kFile: start_xdg_open(parent_or_self(abs)); return;
    case PathKind::kFolder:
    case PathKind::kOther: start_xdg_open(abs); return;
    case PathKind::kMissing: show_in_file_manager(parent_or_self(abs)); return;
  }
}

void reveal_file_thread(fs::path path) { reveal_in_file_manager(path); }

}  // namespace platform
