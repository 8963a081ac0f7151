/*
 * Implements the header's file helpers on POSIX calls: replacement through a temporary name and
 * rename, no-clobber moves, whole, size-bounded and line-filtered reads, and a flock wrapper. Each
 * function closes its own descriptor on every return, by hand or through util::UniqueFd, and turns
 * a failing errno into a util error.
 */
#include "platform/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "util/fd_io.h"
#include "util/os_error.h"
#include "util/unique_fd.h"

namespace platform {
namespace {
// With the pid also in the name, this counter keeps concurrent calls in one process from choosing
// the same temporary name.
std::atomic<unsigned> g_tmp_counter{0};
}  // namespace

util::Status replace_file_whole(const fs::path& target, std::string_view contents, int mode) {
  fs::path tmp = target;
  tmp += "." + std::to_string(getpid()) + "." + std::to_string(g_tmp_counter.fetch_add(1)) + ".tmp";
  // O_EXCL refuses a leftover file of that name, and O_NOFOLLOW refuses to open through a symbolic
  // link.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return util::os_error(errno, {}, target.parent_path());
  bool ok = util::write_all(fd, contents);
  int err = ok ? 0 : errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(tmp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    // The temporary is removed, and an error whose errno is zero is reported as EIO.
    return util::os_error(err ? err : EIO, {}, target.parent_path());
  }
  return util::Ok{};
}

PlaceResult place_no_replace(const fs::path& from, const fs::path& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return {PlaceOutcome::kPlaced, 0};
  if (errno == EEXIST) return {PlaceOutcome::kExists, EEXIST};
  // EINVAL or ENOSYS mean the flag is unsupported and the link fallback is tried; any other error
  // is returned.
  if (errno != EINVAL && errno != ENOSYS) return {PlaceOutcome::kFailed, errno};
  // File systems without RENAME_NOREPLACE: link() also refuses an existing name.
  if (link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return {PlaceOutcome::kExists, EEXIST};
    return {PlaceOutcome::kFailed, errno};
  }
  // Both names now refer to the file, and dropping the source finishes the move; the result is
  // kPlaced whatever unlink returns.
  unlink(from.c_str());
  return {PlaceOutcome::kPlaced, 0};
}

util::Result<std::string> read_file(const fs::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return util::os_error(errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      return util::os_error(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

util::Result<BoundedRead> read_regular_file(const fs::path& path, size_t max_bytes,
                                            LinkRule links) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int flags =
      O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (links == LinkRule::kRefuse ? O_NOFOLLOW : 0);
  util::UniqueFd fd(open(path.c_str(), flags));
  if (!fd) return util::os_error(errno);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return util::os_error(errno);
  // The type is checked on the open descriptor, so it is the file actually read; a directory or
  // FIFO gives EINVAL.
  if (!S_ISREG(st.st_mode)) return util::os_error(EINVAL);
  BoundedRead out;
  // With max_bytes 10, a 4-byte file starts with a 5-byte buffer, and reading 4 bytes and then 0
  // gives cut false. A 100-byte file fills all 11 bytes, stops, and gives cut true with 10 bytes
  // kept.
  out.bytes.resize(std::min<uint64_t>(max_bytes, static_cast<uint64_t>(st.st_size)) + 1);
  size_t got = 0;
  // One byte past the limit tells whether the file holds more (it may have
  // grown since fstat).
  for (;;) {
    if (got == out.bytes.size()) {
      if (out.bytes.size() > max_bytes) break;
      // The buffer doubles up to max_bytes + 1: a 4-byte file that grew to 20 bytes goes from 5 to
      // 10 to 11 bytes, then stops as cut.
      out.bytes.resize(std::min(max_bytes + 1, out.bytes.size() * 2));
    }
    ssize_t n = read(fd.get(), out.bytes.data() + got, out.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return util::os_error(errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.cut = got > max_bytes;
  out.bytes.resize(std::min(got, max_bytes));
  return out;
}

util::Result<std::string> read_short_lines(const fs::path& path, size_t max_line,
                                           size_t max_total) {
  util::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return util::os_error(errno);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return util::os_error(errno);
  if (!S_ISREG(st.st_mode)) return util::os_error(EINVAL);
  std::string kept, line;
  bool too_long = false;
  // Ends the current line: true while there is room for more.
  auto end_line = [&](bool with_break) {
    const bool fits = !too_long && kept.size() + line.size() + (with_break ? 1 : 0) <= max_total;
    if (fits) {
      kept += line;
      if (with_break) kept += '\n';
    }
    // An overlong line still returns true, so skipping it does not end the read; only a line that
    // would pass max_total stops it.
    const bool room = too_long || fits;
    line.clear();
    too_long = false;
    return room;
  };
  std::string buf(65536, '\0');
  for (;;) {
    ssize_t n = read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return util::os_error(errno);
    if (n == 0) break;
    std::string_view piece(buf.data(), static_cast<size_t>(n));
    while (!piece.empty()) {
      const size_t eol = piece.find('\n');
      const std::string_view part = piece.substr(0, eol);
      if (!too_long) {
        // The length is checked piece by piece, so a long line is never held whole; once too_long
        // is set, the rest of that line is ignored until the next newline.
        if (line.size() + part.size() > max_line) {
          too_long = true;
          std::string().swap(line);
        } else {
          line += part;
        }
      }
      if (eol == std::string_view::npos) break;
      if (!end_line(true)) return kept;
      piece.remove_prefix(eol + 1);
    }
  }
  // A last line without a newline is ended without adding one, and nothing is added after a final
  // newline.
  if (!line.empty() || too_long) end_line(false);
  return kept;
}

void with_file_lock(const fs::path& lock_path, const std::function<void()>& fn) {
  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    // Only EINTR is retried; any other flock error leaves the loop, and fn runs unlocked, as it
    // does when open failed.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  fn();
  if (fd >= 0) close(fd);  // releases the lock
}

}  // namespace platform
