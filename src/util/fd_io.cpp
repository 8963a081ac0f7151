/*
 * Descriptor loops that retry EINTR and short transfers. write_new_or_truncate builds on write_all
 * and removes a file left partly written.
 */
#include "util/fd_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/unique_fd.h"

namespace util {

bool write_all(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    // A zero-byte write with no error is reported as EIO, so the loop cannot spin forever.
    if (w == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

int write_new_or_truncate(const std::filesystem::path& path, std::string_view data, int mode,
                          int extra_open_flags) {
  UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | extra_open_flags, mode));
  if (!fd) return errno;
  int error = write_all(fd.get(), data) ? 0 : errno;
  // The close error is kept only when the write succeeded, so the first failure's errno is
  // returned.
  if (const int closed = fd.close(); error == 0) error = closed;
  // A cut file must not pass for the whole one (a full disk leaves one).
  if (error != 0) ::unlink(path.c_str());
  return error;
}

// Appends to out without clearing it; on error, out keeps what was read before the failure.
int read_all(int fd, std::string& out) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace util
