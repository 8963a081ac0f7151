// TCP on this machine: the listening, accepting and timed transfers that the
// agent's intake, the LAN share and the self-test probes share.
//
// Every socket is close-on-exec and held by a util::UniqueFd. Sends never
// raise SIGPIPE. Timed calls poll, so a silent peer never blocks past the
// deadline; the caller's own stop checks go between calls.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/unique_fd.h"

namespace platform {

using SocketClock = std::chrono::steady_clock;

// A listening TCP socket on address:port (port 0: any free port);
// non-blocking, SO_REUSEADDR when reuse_address. Invalid with errno set when
// the socket cannot be made, bound or listened on.
util::UniqueFd listen_tcp(in_addr address, uint16_t port, int backlog, bool reuse_address);

// The same on 127.0.0.1, the way the intake listens.
inline constexpr int kLoopbackBacklog = 128;
util::UniqueFd listen_loopback(uint16_t port, int backlog = kLoopbackBacklog);

// The port a bound socket got; 0 when it cannot be read.
uint16_t bound_port(int fd);

// Waits up to `wait` for a connection and accepts it (close-on-exec,
// blocking). Invalid when none came: errno EAGAIN for a quiet wait or an
// interruption, else the error of poll or accept.
util::UniqueFd accept_within(int listener, std::chrono::milliseconds wait);

// Connects to host:port (a name or a numeric address) within `wait`; the
// socket comes back blocking. Invalid when nothing accepted in time.
util::UniqueFd connect_tcp(const std::string& host, const std::string& port,
                           std::chrono::milliseconds wait);

// One receive that waits until `deadline`: >0 bytes, 0 at the end of the
// stream (a clean shutdown of the sender counts as one), -errno on failure,
// -ETIMEDOUT when nothing came in time.
ssize_t receive_until(int fd, char* buf, size_t size, SocketClock::time_point deadline);

// Sends all of data. A send that would block waits until `deadline`; with no
// deadline such a send (the SO_SNDTIMEO of a blocking socket ran out) fails.
// false with errno set on failure.
bool send_all(int fd, std::string_view data,
              std::optional<SocketClock::time_point> deadline = std::nullopt);

// Reads and drops what the peer sends until it closes, `deadline` passes or
// max_bytes were read; returns the bytes dropped.
size_t drain_until(int fd, SocketClock::time_point deadline, size_t max_bytes);

}  // namespace platform
