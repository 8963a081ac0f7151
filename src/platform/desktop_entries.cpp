#include "platform/desktop_entries.h"

#include <unistd.h>

#include <chrono>
#include <system_error>

#include "platform/file_ops.h"
#include "platform/process.h"
#include "platform/user_dirs.h"
#include "util/env.h"
#include "util/result.h"
#include "util/users.h"

namespace platform {
namespace {

struct ExtensionMime {
  std::string_view extension;
  std::string_view mime;
};

// The types shared-mime-info gives these extensions; a test checks them
// against the installed database.
constexpr ExtensionMime kOfficeMimeTypes[] = {
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"doc", "application/msword"},
    {"rtf", "application/rtf"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"},
    {"csv", "text/csv"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"ppt", "application/vnd.ms-powerpoint"},
};

// An XDG base folder is used only when absolute: the base-directory rules
// call a relative value invalid, to be ignored.
fs::path xdg_folder(const std::optional<std::string>& value, const char* fallback_below_home) {
  if (value && !value->empty() && value->front() == '/') return fs::path(*value);
  return home_folder() / fallback_below_home;
}

// String-value escaping of the desktop-entry format, applied to a whole value.
std::string escape_string_value(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

bool zedid_home_set() { return util::env().zedid_home.has_value(); }

void write_entry(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  (void)replace_file_whole(path, text, 0644);
}

void remove_entry(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

fs::path autostart_entry_path() {
  return xdg_folder(util::env().xdg_config_home, ".config") / "autostart" / "QuorvelPDF.desktop";
}

fs::path context_menu_entry_path() {
  return xdg_folder(util::env().xdg_data_home, ".local/share") / "applications" /
         "quorvelpdf-convert.desktop";
}

std::string desktop_exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    // A literal percent sign would otherwise be read as a field code.
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  return escape_string_value(quoted);
}

std::string office_mime_type(std::string_view extension) {
  for (const auto& row : kOfficeMimeTypes)
    if (row.extension == extension) return std::string(row.mime);
  return {};
}

std::string autostart_entry_text(const fs::path& exe) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quorvel PDF\n"
         "Exec=" +
         desktop_exec_argument(exe.string()) +
         " --agent\n"
         "Terminal=false\n"
         "NoDisplay=true\n";
}

std::string context_menu_entry_text(const fs::path& exe, const std::vector<std::string>& extensions,
                                    const std::optional<fs::path>& icon) {
  std::string mime;
  for (const auto& ext : extensions) {
    std::string m = office_mime_type(ext);
    if (!m.empty()) mime += m + ";";
  }
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=" +
      std::string(kContextMenuCaption) +
      "\n"
      "Exec=" +
      desktop_exec_argument(exe.string()) + " %f\n";
  if (icon && !icon->empty()) text += "Icon=" + escape_string_value(icon->string()) + "\n";
  text += "MimeType=" + mime +
          "\n"
          "NoDisplay=true\n"
          "Terminal=false\n";
  return text;
}

void set_autostart(bool on) {
  // A run with its own data folder (a test, a portable copy) leaves the
  // user's log-on entry alone: otherwise it would make every log-on start an
  // agent for the default data folder.
  if (zedid_home_set()) return;
  const fs::path path = autostart_entry_path();
  if (!on) {
    remove_entry(path);
    return;
  }
  const fs::path exe = own_executable_path();
  if (exe.empty()) return;  // an entry that cannot run helps nobody
  write_entry(path, autostart_entry_text(exe));
}

void write_context_menu_entry(const std::vector<std::string>& extensions,
                              const std::optional<fs::path>& icon) {
  const fs::path path = context_menu_entry_path();
  bool any = false;
  for (const auto& ext : extensions) any |= !office_mime_type(ext).empty();
  const fs::path exe = own_executable_path();
  if (!any || exe.empty()) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return;
    remove_entry(path);
  } else {
    const std::string text = context_menu_entry_text(exe, extensions, icon);
    auto current = read_file(path);
    if (current && *current == text) return;
    write_entry(path, text);
  }
  // File managers read the MIME cache of the folder; a missing tool only
  // delays the menu until the desktop rebuilds the cache itself.
  SpawnOptions o;
  o.argv = {"update-desktop-database", "-q", path.parent_path().string()};
  if (find_program(o.argv[0])) (void)run(o, {}, std::chrono::seconds(20));
}

bool context_menu_entry_present() {
  auto text = read_file(context_menu_entry_path());
  if (!text) return false;
  const std::string docx = office_mime_type("docx");
  size_t pos = 0;
  while (pos < text->size()) {
    size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + pos, end - pos);
    if (line.substr(0, 9) == "MimeType=") {
      std::string_view list = line.substr(9);
      size_t start = 0;
      while (start <= list.size()) {
        size_t semi = list.find(';', start);
        if (semi == std::string_view::npos) semi = list.size();
        if (list.substr(start, semi - start) == docx) return true;
        start = semi + 1;
      }
    }
    pos = end + 1;
  }
  return false;
}

}  // namespace platform
