#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/tcp_socket.h"
#include "util/unique_fd.h"

namespace {

using namespace std::chrono_literals;
using Clock = platform::SocketClock;

// One loopback conversation through every call: listening on a free port,
// a quiet accept, connect, sends and receives with deadlines, the end of the
// stream and the drain.
TEST(TcpSocket, LoopbackConversationWithDeadlines) {
  util::UniqueFd listener = platform::listen_loopback(0);
  ASSERT_TRUE(listener.valid());
  const uint16_t port = platform::bound_port(listener.get());
  ASSERT_NE(port, 0);

  const auto quiet_start = Clock::now();
  util::UniqueFd none = platform::accept_within(listener.get(), 100ms);
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_GE(Clock::now() - quiet_start, 90ms);

  util::UniqueFd client = platform::connect_tcp("127.0.0.1", std::to_string(port), 2000ms);
  ASSERT_TRUE(client.valid());
  util::UniqueFd server = platform::accept_within(listener.get(), 2000ms);
  ASSERT_TRUE(server.valid());

  // More than the socket buffers hold: send_all waits for the reader.
  const std::string big(8 << 20, 'q');
  std::thread writer(
      [&] { EXPECT_TRUE(platform::send_all(client.get(), big, Clock::now() + 20s)); });
  std::string got;
  char buf[65536];
  while (got.size() < big.size()) {
    ssize_t n = platform::receive_until(server.get(), buf, sizeof buf, Clock::now() + 5s);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  writer.join();
  EXPECT_EQ(got, big);

  // Nothing more comes: the receive ends at its deadline.
  const auto wait_start = Clock::now();
  EXPECT_EQ(platform::receive_until(server.get(), buf, sizeof buf, Clock::now() + 150ms),
            -ETIMEDOUT);
  EXPECT_GE(Clock::now() - wait_start, 140ms);

  // A sender that ends its side is an end of stream; what it sent before
  // is drained.
  ASSERT_TRUE(platform::send_all(client.get(), "tail"));
  shutdown(client.get(), SHUT_WR);
  EXPECT_EQ(platform::drain_until(server.get(), Clock::now() + 2s, 1 << 20), 4u);
  EXPECT_EQ(platform::receive_until(server.get(), buf, sizeof buf, Clock::now() + 2s), 0);

  // A full socket and a reader that never reads: the send gives up at its deadline.
  util::UniqueFd stuck = platform::connect_tcp("127.0.0.1", std::to_string(port), 2000ms);
  ASSERT_TRUE(stuck.valid());
  util::UniqueFd never_reads = platform::accept_within(listener.get(), 2000ms);
  ASSERT_TRUE(never_reads.valid());
  const auto send_start = Clock::now();
  EXPECT_FALSE(platform::send_all(stuck.get(), big, Clock::now() + 300ms));
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_LT(Clock::now() - send_start, 5s);
}

TEST(TcpSocket, PortInUseAndNothingListening) {
  util::UniqueFd first = platform::listen_loopback(0);
  ASSERT_TRUE(first.valid());
  const uint16_t port = platform::bound_port(first.get());
  util::UniqueFd second = platform::listen_loopback(port);
  EXPECT_FALSE(second.valid());
  EXPECT_EQ(errno, EADDRINUSE);

  first.reset();
  EXPECT_FALSE(platform::connect_tcp("127.0.0.1", std::to_string(port), 500ms).valid());
}

}  // namespace
