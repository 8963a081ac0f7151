/*
 * Appends one time-stamped line per call to log.txt in the data folder, building the line with
 * format_log_line; once the file exceeds kLogMaxBytes it is unlinked and a fresh one is started.
 */
#include "util/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "util/data_folder.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace util {

std::string format_log_line(const std::tm& t, std::string_view message) {
  char stamp[64];
  // Fields of std::tm count years from 1900 and months from 0, hence the offsets; the stamp takes
  // 20 bytes, well inside the buffer.
  std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d ", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return stamp + flatten_line_breaks(lossy_utf8(message));
}

void append_log(std::string_view message) {
  fs::path path = data_folder().path / "log.txt";
  struct stat st {};
  // After the unlink, the O_CREAT open below starts a new, empty file with mode 0600.
  if (stat(path.c_str(), &st) == 0 && st.st_size > kLogMaxBytes) unlink(path.c_str());
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string line = format_log_line(local, message) + "\n";
  ssize_t ignored = write(fd.get(), line.data(), line.size());
  (void)ignored;
}

}  // namespace util
