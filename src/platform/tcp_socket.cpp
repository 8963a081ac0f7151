/*
 * Thin wrappers over POSIX sockets for TCP over IPv4 or any family that getaddrinfo returns. The
 * timed calls share ms_until, which turns a steady-clock deadline into a poll timeout.
 * receive_until underlies drain_until. Connected sockets come back blocking, so a send_all without
 * a deadline relies on the socket's own send timeout.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

int ms_until(SocketClock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SocketClock::now()).count();
  // The clamp keeps the value within int for poll. A deadline that has passed gives 0, which
  // callers treat as timed out.
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

void set_blocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace

util::UniqueFd listen_tcp(in_addr address, uint16_t port, int backlog, bool reuse_address) {
  util::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fd;
  if (reuse_address) {
    int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr = address;
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd.get(), backlog) != 0) {
    // errno is saved around the close so the caller sees the error from bind or listen.
    int err = errno;
    fd.reset();
    errno = err;
  }
  return fd;
}

util::UniqueFd listen_loopback(uint16_t port, int backlog) {
  in_addr loopback{};
  // reuse_address is true so a restarted listener can bind a port whose earlier connections still
  // linger in TIME_WAIT.
  loopback.s_addr = htonl(INADDR_LOOPBACK);
  return listen_tcp(loopback, port, backlog, true);
}

uint16_t bound_port(int fd) {
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return 0;
  return ntohs(bound.sin_port);
}

util::UniqueFd accept_within(int listener, std::chrono::milliseconds wait) {
  pollfd p{listener, POLLIN, 0};
  int ready = poll(&p, 1, static_cast<int>(wait.count()));
  // A timeout and an interruption both come back as EAGAIN, so the caller can simply poll again.
  if (ready == 0 || (ready < 0 && errno == EINTR)) {
    errno = EAGAIN;
    return util::UniqueFd();
  }
  if (ready < 0) return util::UniqueFd();
  // accept4 is given no SOCK_NONBLOCK, so the accepted socket is blocking even though the listener
  // is not.
  return util::UniqueFd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

util::UniqueFd connect_tcp(const std::string& host, const std::string& port,
                           std::chrono::milliseconds wait) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return util::UniqueFd();
  util::UniqueFd fd;
  // Each address gets the whole `wait`, so a name with several addresses can take that long for
  // each of them.
  for (addrinfo* a = list; a; a = a->ai_next) {
    fd.reset(socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (!fd) continue;
    int r = connect(fd.get(), a->ai_addr, a->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      pollfd p{fd.get(), POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      // Writability alone does not prove success; SO_ERROR carries the outcome of the non-blocking
      // connect.
      if (poll(&p, 1, static_cast<int>(wait.count())) == 1 &&
          getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
        r = 0;
    }
    if (r == 0) {
      set_blocking(fd.get());
      break;
    }
    fd.reset();
  }
  freeaddrinfo(list);
  return fd;
}

ssize_t receive_until(int fd, char* buf, size_t size, SocketClock::time_point deadline) {
  for (;;) {
    int wait_ms = ms_until(deadline);
    if (wait_ms <= 0) return -ETIMEDOUT;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, wait_ms);
    if (r < 0 && errno != EINTR) return -errno;
    // A poll timeout or an interruption loops back, and ms_until then decides whether time is
    // left.
    if (r <= 0) continue;
    // MSG_DONTWAIT keeps a spurious readiness from blocking past the deadline.
    ssize_t n = recv(fd, buf, size, MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EAGAIN || errno == EINTR) continue;
    if (errno == ESHUTDOWN) return 0;
    return -errno;
  }
}

bool send_all(int fd, std::string_view data, std::optional<SocketClock::time_point> deadline) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0));
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    // When poll times out, the loop sends again; if that send hits EAGAIN, ms_until is now 0 and
    // the call fails with ETIMEDOUT.
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && deadline) {
      int wait_ms = ms_until(*deadline);
      if (wait_ms <= 0) {
        errno = ETIMEDOUT;
        return false;
      }
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, wait_ms) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

size_t drain_until(int fd, SocketClock::time_point deadline, size_t max_bytes) {
  size_t discarded = 0;
  char sink[4096];
  while (discarded < max_bytes) {
    // Each read takes at most 4096 bytes or what is left of the limit. For max_bytes 10000 that is
    // 4096, 4096, then 1808. End of stream, an error or the timeout stops the loop.
    ssize_t n = receive_until(fd, sink, std::min(sizeof sink, max_bytes - discarded), deadline);
    if (n <= 0) break;
    discarded += static_cast<size_t>(n);
  }
  return discarded;
}

}  // namespace platform
