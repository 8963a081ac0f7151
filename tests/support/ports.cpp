#include "support/ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "util/unique_fd.h"

namespace testsupport {

bool loopback_port_free(uint16_t port) {
  const util::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

namespace {

// Ports the kernel hands out for outgoing connections and port 0: a test's
// block drawn there could be taken by any client socket between the check
// and the agent's bind, so blocks are drawn below them.
std::pair<unsigned, unsigned> block_range(int span) {
  unsigned low = 32768;
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned first = 0, last = 0;
  if (in >> first >> last && first > 0) low = first;
  const unsigned from = 10000;
  const unsigned to = low > from + 2000 ? low - static_cast<unsigned>(span) : 32768;
  return {from, to};
}

// Test processes run side by side: a block one of them drew stays its own
// until it ends, through a lock on a file per port that the kernel drops
// with the process.
bool reserve(uint16_t port) {
  static std::mutex mu;
  static std::vector<util::UniqueFd> held;
  const std::filesystem::path dir = std::filesystem::path(QUORVEL_BUILD_DIR) / "test-ports";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  util::UniqueFd fd(open((dir / std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return true;  // no shared folder: the bind check alone decides
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  std::lock_guard<std::mutex> lock(mu);
  held.push_back(std::move(fd));
  return true;
}

}  // namespace

uint16_t free_port_block(int span) {
  std::mt19937 rng(
      static_cast<unsigned>(getpid()) ^
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const auto [from, to] = block_range(span);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto base = static_cast<uint16_t>(from + rng() % (to - from));
    bool all = true;
    for (int i = 0; i < span && all; ++i) {
      const auto port = static_cast<uint16_t>(base + i);
      all = reserve(port) && loopback_port_free(port);
    }
    if (all) return base;
  }
  return 0;
}

}  // namespace testsupport
