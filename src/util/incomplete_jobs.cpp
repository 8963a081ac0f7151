/*
 * Recognises kept incomplete-job names and trims them, oldest first, down to a byte budget.
 */
#include "util/incomplete_jobs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "util/plain_files.h"

namespace util {

bool is_incomplete_job_name(std::string_view name) {
  // The size test requires at least one character between the prefix and ".pdf", so
  // "incomplete-.pdf" is not a match.
  return name.size() > kIncompletePrefix.size() + 4 && name.starts_with(kIncompletePrefix) &&
         name.ends_with(".pdf");
}

size_t trim_incomplete_jobs(const std::filesystem::path& folder, uint64_t max_total) {
  struct Kept {
    timespec mtime;
    uint64_t size;
    std::filesystem::path path;
  };
  std::vector<Kept> kept;
  uint64_t total = 0;
  for_each_plain_file(folder, [&](const std::filesystem::path& p, const struct stat& st) {
    if (!is_incomplete_job_name(p.filename().native())) return;
    kept.push_back({st.st_mtim, static_cast<uint64_t>(st.st_size), p});
    total += static_cast<uint64_t>(st.st_size);
  });
  // Ties on mtime are broken by path, so the removal order is fixed.
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    return std::tie(a.mtime.tv_sec, a.mtime.tv_nsec, a.path) <
           std::tie(b.mtime.tv_sec, b.mtime.tv_nsec, b.path);
  });
  size_t removed = 0;
  // Example: with a 256 MB budget and sizes 100, 200 and 50 MB (oldest first), the total of 350 MB
  // drops to 250 MB after the first removal, and the loop stops.
  for (const Kept& k : kept) {
    if (total <= max_total) break;
    if (unlink(k.path.c_str()) == 0) ++removed;
    total -= k.size;
  }
  return removed;
}

}  // namespace util
