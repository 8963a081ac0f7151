/*
 * Walks one folder level with directory_iterator and hands each regular file and its lstat to a
 * callback; modified_at turns that stat's mtime into a system_clock time.
 */
#include "util/plain_files.h"

#include <sys/stat.h>

#include <system_error>

namespace util {

void for_each_plain_file(
    const std::filesystem::path& folder,
    const std::function<void(const std::filesystem::path&, const struct stat&)>& visit) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path p = it->path();
    struct stat st {};
    // lstat reports a link as a link, so the S_ISREG test skips links, folders and devices alike.
    if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    visit(p, st);
  }
}

std::chrono::system_clock::time_point modified_at(const struct stat& st) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace util
