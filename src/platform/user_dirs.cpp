/*
 * Finds the user's Documents folder and the names of this computer and user. documents_folder
 * reads user-dirs.dirs from the XDG config home through read_file and hands its text to
 * documents_dir_from_user_dirs. When that gives nothing, it falls back on ~/Documents and then on
 * the home folder. host_name asks the system and gives an empty string when that fails; login_name
 * takes the password entry for the real uid, then $USER, else an empty string.
 */
#include "platform/user_dirs.h"

#include <unistd.h>

#include <system_error>

#include "platform/file_ops.h"
#include "util/env.h"
#include "util/result.h"
#include "util/users.h"

namespace platform {
namespace fs = std::filesystem;

std::optional<std::string> documents_dir_from_user_dirs(std::string_view text,
                                                        std::string_view home) {
  std::optional<std::string> found;
  size_t pos = 0;
  // Using <= lets a last line without a newline be read. After a final newline, one empty line is
  // examined, then pos passes the size and the loop ends.
  while (pos <= text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    // Only quoted values count; an unquoted value is skipped.
    if (line.size() < 2 || line.front() != '"') continue;
    size_t close = std::string_view::npos;
    std::string value;
    for (size_t i = 1; i < line.size(); ++i) {
      // A backslash copies the next character literally, so an escaped quote stays in the value; a
      // lone backslash at the very end is copied as itself.
      if (line[i] == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (line[i] == '"') {
        close = i;
        break;
      } else {
        value += line[i];
      }
    }
    if (close == std::string_view::npos) continue;
    if (value == "$HOME" || value.starts_with("$HOME/")) {
      // substr(5) drops "$HOME": "$HOME/Docs" with home "/home/a" gives "/home/a/Docs", and a bare
      // "$HOME" gives the home itself.
      found = std::string(home) + value.substr(5);
    } else if (value.starts_with("/")) {
      found = value;
    }
    // The last valid line wins, as a shell sourcing the file would have it.
  }
  return found;
}

fs::path documents_folder() {
  const auto& env = util::env();
  fs::path home = home_folder();
  fs::path config_home = env.xdg_config_home && !env.xdg_config_home->empty()
                             ? fs::path(*env.xdg_config_home)
                             : home / ".config";
  auto read = read_file(config_home / "user-dirs.dirs");
  // A missing or unreadable file is read as empty text, so only the fallbacks apply.
  std::string text = read ? read.value() : std::string();
  if (auto dir = documents_dir_from_user_dirs(text, home.native())) return *dir;
  std::error_code ec;
  // The error_code overload makes a failed stat count as "not a folder" instead of throwing.
  if (fs::is_directory(home / "Documents", ec)) return home / "Documents";
  return home;
}

std::string host_name() {
  char buf[256] = {};
  // Passing one byte less than the zeroed buffer keeps a terminating NUL even when a long name is
  // cut short.
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::string login_name() {
  if (auto me = util::user_by_uid(getuid()); me && !me->name.empty()) return me->name;
  const auto& env = util::env();
  return env.user ? *env.user : std::string();
}

}  // namespace platform
