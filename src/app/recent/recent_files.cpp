/*
 * Checks and names the paths listed by the recent outputs window. The existence check uses lstat,
 * so a symbolic link is seen as a link, not followed. The naming copies well-formed UTF-8
 * sequences and replaces each bad byte on its own.
 */
#include "app/recent/recent_files.h"

#include <sys/stat.h>

namespace app {

bool recent_file_exists(const std::filesystem::path& path) {
  if (!path.is_absolute()) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode);
}

std::string recent_file_name(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty()) return {};
  // Only to repair invalid UTF-8; the pictographs are mapped again for display.
  std::string out;
  size_t i = 0;
  auto valid_at = [&](size_t at, size_t& len) {
    unsigned char c = static_cast<unsigned char>(name[at]);
    if (c < 0x80) return len = 1, true;
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || at + n > name.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(name[at + k]) & 0xC0) != 0x80) return false;
    }
    len = n;
    return true;
  };
  while (i < name.size()) {
    size_t len = 0;
    if (valid_at(i, len)) {
      out.append(name, i, len);
      i += len;
    } else {
      // Example: a name ending in a cut-off two-byte piece of a three-byte sequence gives two
      // U+FFFD, one for each byte.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace app
