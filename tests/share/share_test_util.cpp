/*
 * Test helpers for the share server. ShareTest gives each test its own data folder, and its
 * teardown waits for the share threads. parse_link splits a share link into host, port, token and
 * rest. The socket helpers share one path: connect_errno opens a blocking IPv4 connection;
 * raw_exchange sends a request over it, and read_all collects the reply until the peer closes or
 * the deadline passes. status_line and body_of then cut that raw reply apart. run_in and
 * have_program run and look up outside programs, and write_big_file writes large files with
 * repeatable contents.
 */
#include "share_test_util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <utility>

#include "platform/process.h"
#include "support/commands.h"
#include "util/unique_fd.h"

namespace sharetest {

share::ShareLimits quick_limits() {
  share::ShareLimits l;
  l.request_deadline = 2000ms;
  l.send_timeout = 5000ms;
  l.linger = 1000ms;
  l.end_wait = 5000ms;
  return l;
}

void ShareTest::TearDown() {
  // The wait is at most 15 s. If threads remain, the test is marked failed but teardown still
  // finishes.
  EXPECT_TRUE(share::wait_for_share_threads(15s)) << "share threads still running";
}

fs::path ShareTest::make_file(const std::string& name, const std::string& contents) {
  fs::path p = dir() / name;
  testsupport::write_file(p, contents);
  return p;
}

std::string ShareTest::log_text() const { return testsupport::read_file(env_.data() / "log.txt"); }

LinkParts parse_link(const std::string& link) {
  static const std::regex re(R"(^http://([0-9.]+):([0-9]+)/([0-9a-f]{32})(/.*)$)");
  std::smatch m;
  LinkParts parts;
  // A link that does not match adds a non-fatal failure and returns empty parts with port 0, so
  // the test goes on to its own checks.
  if (!std::regex_match(link, m, re)) {
    ADD_FAILURE() << "not a share link: " << link;
    return parts;
  }
  parts.host = m[1];
  parts.port = static_cast<uint16_t>(std::stoi(m[2]));
  parts.token = m[3];
  parts.rest = m[4];
  return parts;
}

int connect_errno(uint16_t port, int& error, const std::string& host, int receive_buffer) {
  util::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The buffer size is set before connect, so it already applies while the connection is being set
  // up.
  if (receive_buffer > 0)
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, host.c_str(), &to.sin_addr);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    // errno is saved before the UniqueFd destructor closes the socket, because that close could
    // change errno.
    error = errno;
    return -1;
  }
  error = 0;
  // Ownership passes to the caller, who must close the descriptor.
  return fd.release();
}

int connect_to(uint16_t port, const std::string& host, int receive_buffer) {
  int error = 0;
  // The error code is dropped, so -1 stands for any connect failure, not only a refusal.
  return connect_errno(port, error, host, receive_buffer);
}

std::string read_all(int fd, std::chrono::milliseconds timeout, bool* reset) {
  std::string out;
  // The deadline is fixed once. Each poll waits only for the time that is left, so many small
  // reads together still end within `timeout`.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A poll timeout or error, including an interrupted poll, ends the read and keeps what has
    // arrived so far.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // The reset flag is set only when the caller passed a pointer. The following check then ends
    // the loop, as it also does on an orderly close (n == 0).
    if (n < 0 && errno == ECONNRESET && reset) *reset = true;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

RawReply raw_exchange(uint16_t port, const std::string& request, std::chrono::milliseconds timeout,
                      const std::string& host) {
  RawReply reply;
  int error = 0;
  util::UniqueFd fd(connect_errno(port, error, host));
  if (!fd) {
    // Only ECONNREFUSED is told apart. Any other connect failure leaves both connected and refused
    // false.
    reply.refused = error == ECONNREFUSED;
    return reply;
  }
  reply.connected = true;
  size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE in
    // the test process. A failed send stops sending, but the reply is still read.
    ssize_t n = send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  // Only an empty request half-closes the socket. After a non-empty request, the read ends when
  // the server closes or the timeout passes.
  if (request.empty()) shutdown(fd.get(), SHUT_WR);
  reply.bytes = read_all(fd.get(), timeout, &reply.reset);
  return reply;
}

std::string status_line(const std::string& reply) {
  size_t end = reply.find("\r\n");
  return end == std::string::npos ? "" : reply.substr(0, end);
}

std::string body_of(const std::string& reply) {
  size_t end = reply.find("\r\n\r\n");
  // Skips the 4 bytes of the blank line. For "HTTP/1.1 200 OK\r\nA: b\r\n\r\nhi", the body is
  // "hi". No transfer decoding is done.
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

int run_in(const fs::path& cwd, const std::vector<std::string>& argv,
           std::chrono::milliseconds timeout, std::string* out) {
  testsupport::CommandOptions options;
  options.cwd = cwd;
  options.env = {{"LC_ALL", "C.UTF-8"}};
  options.timeout = timeout;
  return testsupport::run_command(argv, out, options);
}

bool have_program(const std::string& name) { return platform::find_program(name).has_value(); }

void write_big_file(const fs::path& path, size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary);
  std::string block(4096, '\0');
  // A fixed seed, so every call writes the same bytes for the same size.
  uint32_t x = 0x9E3779B9u;
  for (size_t done = 0; done < bytes; done += block.size()) {
    for (size_t i = 0; i < block.size(); i += 4) {
      // Three shift-and-xor steps give each 4-byte word. The block is refilled on every pass, so
      // no two blocks match.
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      std::memcpy(&block[i], &x, 4);
    }
    // The last block is cut to what remains. For example, 10000 bytes are written as 4096 + 4096 +
    // 1808.
    f.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
  }
}

}  // namespace sharetest
