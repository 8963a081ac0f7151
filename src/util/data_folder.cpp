/*
 * Works out the per-user data folder from the environment record, makes it and its sub-folders on
 * demand, names working files, copies files, and ages out old files. data_folder_path picks the
 * base; data_folder and data_subfolder append a name and pass the result through
 * make_private_dirs. new_work_file_path combines the realtime clock, the pid and a process-wide
 * atomic counter, so two calls in the same nanosecond still get different names.
 * clean_old_work_files sweeps work, then inbox, against one clock reading, then drops orphaned job
 * names.
 */
#include "util/data_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include "util/env.h"
#include "util/fd_io.h"
#include "util/incomplete_jobs.h"
#include "util/job_name_file.h"
#include "util/os_error.h"
#include "util/plain_files.h"
#include "util/unique_fd.h"
#include "util/users.h"

namespace util {
namespace {

std::atomic<uint32_t> g_work_counter{0};

fs::path data_folder_path() {
  const auto& e = env();
  // The override is used as given: an empty value gives an empty path, which make_private_dirs
  // accepts without creating anything.
  if (e.zedid_home) return fs::path(*e.zedid_home);
  // Only an absolute XDG_DATA_HOME counts; an empty or relative one falls through to the home
  // default.
  if (e.xdg_data_home && !e.xdg_data_home->empty() && e.xdg_data_home->front() == '/')
    return fs::path(*e.xdg_data_home) / "QuorvelPDF";
  return home_folder() / ".local" / "share" / "QuorvelPDF";
}

}  // namespace

// Parents are made first, and the first error is returned. The parent != p test stops the
// recursion at "/", whose parent is itself. Folders that already exist keep their mode. For "/a/b"
// with "/a" missing, it recurses to "/", which exists, then makes "/a", then "/a/b".
std::error_code make_private_dirs(const fs::path& p) {
  if (p.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(p, ec)) return {};
  fs::path parent = p.parent_path();
  if (!parent.empty() && parent != p) {
    if (auto perr = make_private_dirs(parent)) return perr;
  }
  // EEXIST is tolerated for a folder made by another thread in between. The check on the next line
  // still turns an existing non-directory into ENOTDIR.
  if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::system_category()};
  if (!fs::is_directory(p, ec)) return {ENOTDIR, std::system_category()};
  return {};
}

FolderResult data_folder() {
  fs::path p = data_folder_path();
  return {p, make_private_dirs(p)};
}

FolderResult data_subfolder(const std::string& name) {
  fs::path p = data_folder_path() / name;
  return {p, make_private_dirs(p)};
}

// Example: (5, 42, 7, "pdf") gives "5_42_7.pdf".
std::string work_file_name(uint64_t ns, uint32_t pid, uint32_t counter, const std::string& ext) {
  return std::to_string(ns) + "_" + std::to_string(pid) + "_" + std::to_string(counter) + "." + ext;
}

fs::path new_work_file_path(const std::string& ext) {
  fs::path work = data_subfolder("work").path;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // A clock set before 1970 gives 0; the counter still keeps the names apart.
  uint64_t ns = ts.tv_sec < 0 ? 0
                              : static_cast<uint64_t>(ts.tv_sec) * 1000000000ull +
                                    static_cast<uint64_t>(ts.tv_nsec);
  uint32_t counter = g_work_counter.fetch_add(1);
  return work / work_file_name(ns, static_cast<uint32_t>(getpid()), counter, ext);
}

Status copy_file_with_message(const fs::path& source, const fs::path& target) {
  UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return os_error(errno);
  struct stat sst {
  }, tst{};
  if (fstat(in.get(), &sst) != 0) return os_error(errno);
  // Opening the target with O_TRUNC when it is the source itself would
  // destroy the file we are copying.
  if (stat(target.c_str(), &tst) == 0 && tst.st_dev == sst.st_dev && tst.st_ino == sst.st_ino)
    return Ok{};
  const fs::path folder = target.parent_path();
  // Mode 0600 applies only when the target is created; an existing target keeps its mode.
  UniqueFd out(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out) return os_error(errno, {}, folder);
  // A cut copy must not pass for the whole file (a full disk leaves one).
  auto cut = [&](Error error) -> Status {
    out.reset();
    unlink(target.c_str());
    return error;
  };
  char buf[1 << 16];
  for (;;) {
    ssize_t n = read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return cut(os_error(errno));
    if (n == 0) break;
    if (!write_all(out.get(), std::string_view(buf, static_cast<size_t>(n))))
      return cut(os_error(errno, {}, folder));
  }
  in.reset();
  // A failed close counts as a failed copy and removes the target.
  if (int err = out.close(); err != 0) return cut(os_error(err, {}, folder));
  return Ok{};
}

void clean_old_files_in(const fs::path& folder, std::chrono::system_clock::time_point now) {
  constexpr int64_t kSevenDays = 604800;
  // Files dated after now are skipped. The age is compared strictly, so a plain file exactly seven
  // days old stays. Example: an incomplete job that is 90000 s old is removed (over 86400 s),
  // while a plain file of the same age stays.
  for_each_plain_file(folder, [&](const fs::path& p, const struct stat& st) {
    const auto mtime = modified_at(st);
    if (now < mtime) return;
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - mtime).count();
    const int64_t life = is_incomplete_job_name(p.filename().native())
                             ? static_cast<int64_t>(kIncompleteLife.count())
                             : kSevenDays;
    if (age > life) unlink(p.c_str());
  });
}

void clean_old_work_files() {
  const auto now = std::chrono::system_clock::now();
  const fs::path work = data_subfolder("work").path;
  const fs::path inbox = data_subfolder("inbox").path;
  clean_old_files_in(work, now);
  clean_old_files_in(inbox, now);
  // This runs after the inbox sweep, so a job just removed there leaves its name file to be judged
  // an orphan in this same call, subject to that function's minimum age.
  remove_orphan_job_names(inbox, work, now);
}

}  // namespace util
