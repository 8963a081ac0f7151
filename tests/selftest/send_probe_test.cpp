#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "selftest/harness.h"
#include "selftest/probes.h"
#include "util/unique_fd.h"

namespace {

using Clock = std::chrono::steady_clock;

// A loopback listener on a free port whose one connection is served by body.
class OneConnection {
 public:
  explicit OneConnection(std::function<void(util::UniqueFd&)> body) {
    fd_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_.get(), 4);
    socklen_t len = sizeof a;
    getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, body] {
      util::UniqueFd c(accept(fd_.get(), nullptr, nullptr));
      if (c) body(c);
    });
  }
  ~OneConnection() { thread_.join(); }
  uint16_t port() const { return port_; }

 private:
  util::UniqueFd fd_;
  uint16_t port_ = 0;
  std::thread thread_;
};

std::string read_to_eof(int c) {
  std::string got;
  char buf[700];
  for (ssize_t n; (n = recv(c, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  return got;
}

// The sender ends its side, and returns only once the receiver has closed:
// the receiver can still see who is connected while it handles the stream.
TEST(SendToLocalPort, BytesArriveWholeAndTheSenderWaitsForTheClose) {
  std::string sent(2500, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7);
  std::string got;
  Clock::time_point closed_at;
  {
    OneConnection server([&](util::UniqueFd& c) {
      got = read_to_eof(c.get());
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      closed_at = Clock::now();
      c.reset();
    });
    selftest::send_to_local_port(server.port(), sent);
    EXPECT_GE(Clock::now(), closed_at);
  }
  EXPECT_EQ(got, sent);
}

TEST(SendToLocalPort, EmptyStreamAndEarlyClosingPeer) {
  std::string got = "x";
  {
    OneConnection server([&](util::UniqueFd& c) { got = read_to_eof(c.get()); });
    selftest::send_to_local_port(server.port(), "");
  }
  EXPECT_EQ(got, "");
  {
    // A receiver that closes at once does not end this process (no SIGPIPE).
    OneConnection server([](util::UniqueFd& c) { c.reset(); });
    selftest::send_to_local_port(server.port(), std::string(1 << 20, 'a'));
  }
}

TEST(SendToLocalPort, NothingListeningEndsTheRun) {
  const util::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t port = ntohs(a.sin_port);  // bound, never listening
  EXPECT_THROW(selftest::send_to_local_port(port, "x"), selftest::SelftestAbort);
}

}  // namespace
