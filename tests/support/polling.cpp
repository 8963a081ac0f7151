/*
 * Deadline-based polling for tests, along with the small file-system and /proc checks those polls
 * use. wait_until re-evaluates a condition every 20 ms. files_in lists a folder in sorted order,
 * and process_ended reads a process's state from /proc.
 */
#include "support/polling.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "support/test_env.h"

namespace testsupport {

namespace fs = std::filesystem;

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the deadline counts a condition that became true during the final sleep.
  // A limit of 0 means exactly one check.
  return cond();
}

std::vector<fs::path> files_in(const fs::path& dir, const std::string& ext) {
  std::vector<fs::path> out;
  std::error_code ec;
  // The error_code form turns an unreadable folder into an empty loop. extension() includes the
  // dot, so `ext` must be given as ".pdf".
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (ext.empty() || e.path().extension() == ext) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

bool process_ended(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // Searches from the end because the command name in parentheses may itself contain ')'. The
  // state letter follows ") ". An empty read counts as ended.
  size_t paren = stat.rfind(')');
  return stat.empty() || (paren != std::string::npos && stat.substr(paren + 2, 1) == "Z");
}

}  // namespace testsupport
