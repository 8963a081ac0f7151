#include "selftest/probes.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>

#include "platform/tcp_socket.h"
#include "selftest/harness.h"
#include "util/unique_fd.h"

namespace selftest {
namespace {

constexpr auto kConnectTimeout = std::chrono::milliseconds(5000);
constexpr auto kResponseDeadline = std::chrono::seconds(30);
constexpr auto kPeerCloseDeadline = std::chrono::seconds(15);
constexpr size_t kMaxResponse = 256u << 20;

}  // namespace

void send_to_local_port(uint16_t port, const std::string& bytes) {
  util::UniqueFd fd = platform::connect_tcp("127.0.0.1", std::to_string(port), kConnectTimeout);
  if (!fd) throw SelftestAbort("無法連到本機埠 " + std::to_string(port));
  const std::string_view all(bytes);
  for (size_t at = 0; at < all.size(); at += 1000) {
    // An error on a piece: go on with the next one.
    platform::send_all(fd.get(), all.substr(at, 1000));
  }
  // As the spooler's socket backend does: end our side, then wait until the
  // receiver closes. The receiver thus finds the sender's socket still open
  // when it asks who sent the job, and each stream is dealt with before the
  // next one is sent.
  shutdown(fd.get(), SHUT_WR);
  platform::drain_until(fd.get(), std::chrono::steady_clock::now() + kPeerCloseDeadline,
                        std::numeric_limits<size_t>::max());
}

std::string http_get_raw(const std::string& link) {
  std::string rest = link;
  while (rest.rfind("http://", 0) == 0) rest = rest.substr(7);
  size_t slash = rest.find('/');
  std::string hostport = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? "" : rest.substr(slash);
  std::string host = hostport, port = "80";
  if (size_t colon = hostport.rfind(':'); colon != std::string::npos) {
    host = hostport.substr(0, colon);
    port = hostport.substr(colon + 1);
  }
  util::UniqueFd fd = platform::connect_tcp(host, port, kConnectTimeout);
  if (!fd) return {};
  platform::send_all(fd.get(), "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + kResponseDeadline;
  char buf[8192];
  while (out.size() < kMaxResponse) {
    ssize_t n = platform::receive_until(fd.get(), buf, sizeof buf, deadline);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

int32_t saturate_to_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

uint32_t saturate_to_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
    return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

}  // namespace selftest
