/*
 * Picks the per-user runtime folder, creating it with mode 0700 if absent and rejecting it unless
 * the current uid owns it with exactly that mode, and turns ZEDID_HOME into an instance key.
 */
#include "platform/run_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "util/env.h"
#include "util/os_error.h"

namespace platform {

util::Result<std::filesystem::path> run_dir() {
  const auto& e = util::env();
  std::filesystem::path dir;
  // A relative or empty XDG_RUNTIME_DIR is ignored in favour of the TMPDIR fallback.
  if (e.xdg_runtime_dir && !e.xdg_runtime_dir->empty() && e.xdg_runtime_dir->front() == '/') {
    dir = std::filesystem::path(*e.xdg_runtime_dir) / "quorvelpdf";
  } else {
    std::string tmp = e.tmpdir && !e.tmpdir->empty() ? *e.tmpdir : "/tmp";
    dir = std::filesystem::path(tmp) / ("quorvelpdf-" + std::to_string(getuid()));
  }
  // EEXIST is accepted so an existing folder is reused; the checks below still vet it.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return util::make_error("無法建立執行資料夾", util::os_error_text(errno));
  struct stat st {};
  // lstat, not stat, so a symlink at this path fails the S_ISDIR check instead of being followed.
  if (lstat(dir.c_str(), &st) != 0)
    return util::make_error("無法建立執行資料夾", util::os_error_text(errno));
  // In a shared /tmp another user could have made the folder first.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 0777) != 0700)
    return util::make_error("執行資料夾不安全", dir.string());
  return dir;
}

std::string instance_key() {
  std::string key;
  const auto& home = util::env().zedid_home;
  if (!home) return key;
  // Only ASCII letters and digits are kept, e.g. "/home/a-b" gives "homeab".
  for (unsigned char c : *home)
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
      key += static_cast<char>(c);
  return key;
}

}  // namespace platform
