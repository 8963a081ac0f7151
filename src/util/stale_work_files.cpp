/*
 * Finds the working files whose names carry a process id and deletes those whose process is gone.
 * work_file_owner reads the pid out of a name of the form <digits>_<pid>_<digits>.<ext>, and
 * process_exists probes that pid. remove_dead_work_files walks the folder's plain files and joins
 * the two; when only_pid is given, it deletes that pid's files without probing.
 */
#include "util/stale_work_files.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "util/plain_files.h"

namespace util {

namespace {

// Digits only, at least one, fitting below `limit`.
std::optional<uint64_t> digits(std::string_view s, uint64_t limit) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // The limit is checked after every digit, so an oversized value is refused as soon as it
    // passes the limit. With limit 0x7fffffff, "2147483648" is refused at its last digit.
    if (v > limit) return std::nullopt;
  }
  return v;
}

}  // namespace

std::optional<pid_t> work_file_owner(std::string_view name) {
  size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  // One extension only: kept jobs carry names of another form on purpose.
  if (name.find('.', dot + 1) != std::string_view::npos) return std::nullopt;
  std::string_view stem = name.substr(0, dot);
  size_t first = stem.find('_');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = stem.find('_', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  if (!digits(stem.substr(0, first), UINT64_MAX / 10) ||
      !digits(stem.substr(second + 1), UINT32_MAX))
    return std::nullopt;
  // The pid is the middle field and must be 1..0x7fffffff. For "12_345_6.part" the stem is
  // "12_345_6", and the outer fields 12 and 6 pass their checks, so the pid is 345.
  auto pid = digits(stem.substr(first + 1, second - first - 1), 0x7fffffff);
  if (!pid || *pid == 0) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

bool process_exists(pid_t pid) {
  if (pid <= 0) return false;
  // The caller's own pid counts as running without a signal probe.
  if (pid == getpid()) return true;
  // Signal 0 only tests for existence. EPERM means the process exists but belongs to someone this
  // process may not signal.
  return kill(pid, 0) == 0 || errno == EPERM;
}

size_t remove_dead_work_files(const std::filesystem::path& folder, std::optional<pid_t> only_pid) {
  size_t removed = 0;
  for_each_plain_file(folder, [&](const std::filesystem::path& p, const struct stat&) {
    auto owner = work_file_owner(p.filename().native());
    if (!owner || (only_pid && *owner != *only_pid)) return;
    // With only_pid the files go whether or not that process still runs. Without it, only files of
    // processes that have ended are deleted.
    if (!only_pid && process_exists(*owner)) return;
    if (unlink(p.c_str()) == 0) ++removed;
  });
  return removed;
}

}  // namespace util
