/*
 * Implements the agent's control socket for both sides: callers connect to a Unix socket named
 * from the instance key in the run dir, check that the peer has their uid and send one line, while
 * the agent's ControlListener binds, accepts and reads such lines. make_address shortens a path
 * too long for sun_path through /proc/self/fd, and connect_to_agent underlies agent_running and
 * ask_agent_to_close. A marker file beside the socket holds the agent's pid while intake is
 * paused. The listener records the bound file's device and inode so that close unlinks only its
 * own socket.
 */
#include "platform/agent_control.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/run_dir.h"
#include "util/fd_io.h"
#include "util/os_error.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// A key this long would not fit sun_path (108 bytes); its hash stands in.
constexpr size_t kMaxKeyInName = 48;

// A key of up to 48 bytes is used as is, so "abc" gives Agent_abc.sock; a longer key becomes its
// 64-bit hash in 16 hex digits, which bounds the name's length.
std::string socket_name() {
  std::string key = instance_key();
  if (key.size() <= kMaxKeyInName) return "Agent_" + key + ".sock";
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return std::string("Agent_h") + hex + ".sock";
}

// Fills addr with path; a path longer than sun_path goes through an O_PATH
// descriptor of its folder (/proc/self/fd/N/name), kept open in dir_fd for
// as long as the address is used.
bool make_address(const fs::path& path, sockaddr_un& addr, int& dir_fd) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::string text = path.string();
  // The comparison is >= because sun_path also needs the terminating NUL; a path of exactly 108
  // characters already takes the fallback.
  if (text.size() >= sizeof addr.sun_path) {
    dir_fd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return false;
    // The kernel resolves /proc/self/fd/N to the opened folder, so this works only while dir_fd
    // stays open, which is why callers close it after connect or bind.
    text = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + path.filename().string();
    if (text.size() >= sizeof addr.sun_path) return false;
  }
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool peer_is_own_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // A failed query counts as a foreign peer.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

int connect_to_agent() {
  auto path = agent_socket_path();
  if (!path) return -1;
  sockaddr_un addr{};
  int dir_fd = -1;
  int fd = -1;
  if (make_address(*path, addr, dir_fd)) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A listener run by another uid is dropped, so a socket someone else placed at the path is
    // never sent anything.
    if (fd >= 0 && (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                    !peer_is_own_user(fd))) {
      ::close(fd);
      fd = -1;
    }
  }
  if (dir_fd >= 0) ::close(dir_fd);
  return fd;
}

}  // namespace

util::Result<fs::path> agent_socket_path() {
  auto dir = run_dir();
  if (!dir) return dir.error();
  return *dir / socket_name();
}

bool agent_running() {
  int fd = connect_to_agent();
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

namespace {

util::Result<fs::path> paused_marker_path() {
  auto path = agent_socket_path();
  if (!path) return path.error();
  fs::path marker = *path;
  // The marker sits beside the socket: Agent_<key>.sock gives Agent_<key>.paused.
  return marker.replace_extension(".paused");
}

}  // namespace

void mark_agent_intake_paused(bool paused) {
  auto marker = paused_marker_path();
  if (!marker) return;
  if (!paused) {
    unlink(marker->c_str());
    return;
  }
  const std::string pid = std::to_string(getpid());
  // The run dir is a memory file system as a rule: there is room for this.
  (void)util::write_new_or_truncate(*marker, pid, 0600);
}

bool agent_intake_paused() {
  auto marker = paused_marker_path();
  if (!marker) return false;
  const int fd = ::open(marker->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::string text;
  const int err = util::read_all(fd, text);
  ::close(fd);
  // Anything but 1 to 12 decimal digits counts as no pause; e.g. "4711" gives pid 4711.
  if (err != 0 || text.empty() || text.size() > 12) return false;
  long pid = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    pid = pid * 10 + (c - '0');
  }
  // Signal 0 only tests whether the process exists; EPERM means it exists under another user,
  // which still counts, so only a dead agent's marker reads as no pause.
  return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

bool ask_agent_to_close() {
  int fd = connect_to_agent();
  if (fd < 0) return false;
  std::string line = std::string(kCloseCommand) + "\n";
  // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE; a short send counts as
  // failure.
  bool sent = send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return sent;
}

ControlListener::~ControlListener() { close(); }

util::Status ControlListener::open() {
  close();
  auto path = agent_socket_path();
  if (!path) return path.error();
  sockaddr_un addr{};
  int dir_fd = -1;
  if (!make_address(*path, addr, dir_fd)) {
    // make_address can fail after opening the folder descriptor, so it is closed here as well.
    if (dir_fd >= 0) ::close(dir_fd);
    return util::make_error("無法建立控制通道", "socket path too long");
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int err = fd < 0 ? errno : 0;
  if (fd >= 0) {
    // We hold the instance lock, so a socket file here is a dead agent's.
    struct stat st {};
    // Only a socket is removed; any other kind of file at the path stays, and bind then fails with
    // its errno.
    if (lstat(path->c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path->c_str());
    // chmod comes before listen, so no connection is queued before the mode is 0600.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        chmod(path->c_str(), 0600) != 0 || listen(fd, 16) != 0) {
      err = errno;
      ::close(fd);
      fd = -1;
    }
  }
  if (dir_fd >= 0) ::close(dir_fd);
  if (fd < 0) return util::make_error("無法建立控制通道", util::os_error_text(err));
  struct stat st {};
  // If lstat fails, dev_ and ino_ stay 0, and close will then not match the file and will leave it
  // in place.
  if (lstat(path->c_str(), &st) == 0) {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
  fd_ = fd;
  path_ = *path;
  return util::Ok{};
}

std::optional<std::string> ControlListener::accept_command(std::chrono::milliseconds wait) {
  if (fd_ < 0) return std::nullopt;
  // The listener is non-blocking, so with no connection waiting this returns nullopt at once.
  int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (conn < 0) return std::nullopt;
  std::optional<std::string> command;
  if (peer_is_own_user(conn)) {
    std::string line;
    // The deadline bounds the whole read, not each poll: with 1000 ms allowed and 400 ms spent,
    // the next poll waits 600 ms, so a peer trickling bytes cannot hold the agent longer.
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{conn, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      char buf[64];
      ssize_t n = recv(conn, buf, sizeof buf, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // End of stream without a newline still yields what was sent, so "close" alone works; a
      // connection that sent nothing yields nullopt.
      if (n <= 0) {
        if (!line.empty()) command = line;
        break;
      }
      line.append(buf, static_cast<size_t>(n));
      size_t nl = line.find('\n');
      if (nl != std::string::npos) {
        command = line.substr(0, nl);
        break;
      }
      // More than 256 bytes with no newline is abandoned and yields nullopt.
      if (line.size() > 256) break;
    }
  }
  ::close(conn);
  return command;
}

void ControlListener::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  // A newer agent may have replaced the file already; leave its socket alone.
  struct stat st {};
  // Matching device and inode shows that the file at the path is still the one bound in open.
  if (lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
    unlink(path_.c_str());
}

}  // namespace platform
