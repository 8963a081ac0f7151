#include "share/share_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/tcp_socket.h"
#include "share/connection_slots.h"
#include "share/share_http.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/random_token.h"
#include "util/text_fill.h"
#include "util/unique_fd.h"

namespace share {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_share_threads{0};

in_addr ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  in_addr addr{};
  addr.s_addr = htonl((uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d);
  return addr;
}

uint8_t first_byte(in_addr a) { return static_cast<uint8_t>(ntohl(a.s_addr) >> 24); }

bool is_link_local(in_addr a) { return (ntohl(a.s_addr) >> 16) == 0xA9FE; }  // 169.254/16

// A UDP "connect" only records the peer: the kernel picks the route and with
// it our source address, and no datagram is sent.
std::optional<in_addr> address_towards(std::initializer_list<in_addr> peers) {
  util::UniqueFd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (bind(s.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  bool connected = false;
  for (in_addr peer : peers) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(80);
    to.sin_addr = peer;
    if (connect(s.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      connected = true;
      break;
    }
  }
  if (!connected) return std::nullopt;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (getsockname(s.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
  if (local.sin_addr.s_addr == INADDR_ANY || first_byte(local.sin_addr) == 127) return std::nullopt;
  return local.sin_addr;
}

// A LAN without a default route (a phone hotspot without internet, an office
// network without a gateway) is still a LAN.
std::optional<in_addr> first_interface_address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<in_addr> found;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    in_addr a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    if (a.s_addr == INADDR_ANY || first_byte(a) == 127 || is_link_local(a)) continue;
    found = a;
  }
  freeifaddrs(list);
  return found;
}

// Runs body on a detached thread counted in live_share_threads(). A thread
// that cannot be started is an error code (body did not run), never a crash
// of the window.
template <typename Body>
std::error_code start_share_thread(Body body) {
  g_share_threads.fetch_add(1);
  try {
    std::thread([body = std::move(body)]() mutable {
      try {
        body();
      } catch (...) {
        // Never let an exception end the whole window process.
      }
      g_share_threads.fetch_sub(1);
    }).detach();
    return {};
  } catch (const std::system_error& e) {
    g_share_threads.fetch_sub(1);
    return e.code() ? e.code() : std::make_error_code(std::errc::resource_unavailable_try_again);
  }
}

}  // namespace

ShareServer::ShareServer(std::string link, std::vector<fs::path> files,
                         std::shared_ptr<std::atomic<bool>> stop)
    : link_(std::move(link)),
      files_(std::move(files)),
      started_(Clock::now()),
      stop_(std::move(stop)) {}

ShareServer::~ShareServer() { stop_share_on_drop(); }

ShareServer::ShareServer(ShareServer&& other) noexcept
    : link_(std::move(other.link_)),
      files_(std::move(other.files_)),
      started_(other.started_),
      stop_(std::move(other.stop_)) {}

ShareServer& ShareServer::operator=(ShareServer&& other) noexcept {
  if (this != &other) {
    stop_share_on_drop();
    link_ = std::move(other.link_);
    files_ = std::move(other.files_);
    started_ = other.started_;
    stop_ = std::move(other.stop_);
  }
  return *this;
}

// A moved-from record holds no flag and stops nothing.
void ShareServer::stop_share_on_drop() {
  if (stop_) stop_->store(true);
  stop_.reset();
}

std::string ipv4_text(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

std::optional<in_addr> find_lan_ipv4() {
  if (auto a = address_towards({ipv4(8, 8, 8, 8), ipv4(192, 168, 1, 1)})) return a;
  return first_interface_address();
}

util::Result<ShareServer> start_share(std::vector<fs::path> files, bool loopback,
                                      const ShareLimits& limits) {
  // Links are followed: these are the user's own outputs, often reached
  // through a link. The file's identity is kept so that the path serves only
  // this file for the whole share.
  std::vector<SharedFile> shared;
  std::vector<fs::path> kept;
  for (auto& path : files) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    shared.push_back({path, st.st_dev, st.st_ino});
    kept.push_back(std::move(path));
  }
  if (kept.empty()) return util::make_error(kFilesGoneText);

  in_addr address = ipv4(127, 0, 0, 1);
  if (!loopback) {
    auto lan = find_lan_ipv4();
    if (!lan) return util::make_error(kNoLanText);
    // Only the address the link carries: a VPN or a public interface never
    // sees the share.
    address = *lan;
  }

  util::UniqueFd listener = platform::listen_tcp(address, 0, SOMAXCONN, false);
  if (!listener) return util::make_error(util::fill(kCannotShareText, util::os_error_text(errno)));
  const uint16_t port = platform::bound_port(listener.get());
  if (port == 0) return util::make_error(util::os_error_text(errno));

  auto token = util::random_hex_token(16);
  if (!token) return token.error();

  std::string link = "http://" + ipv4_text(address) + ":" + std::to_string(port) + "/" + *token +
                     (kept.size() == 1 ? "/0" : "/");
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The accept thread owns the listener from here (it is closed with the
  // thread's body when no thread could be started).
  std::error_code failed =
      start_share_thread([listener = std::move(listener), shared = std::move(shared),
                          token = std::move(*token), stop, limits]() mutable {
        share_accept_thread(std::move(listener), std::move(shared), std::move(token),
                            std::move(stop), limits);
      });
  if (failed)
    return util::make_error(util::fill(kCannotShareText, util::os_error_text(failed.value())));

  util::append_log("開始分享 " + std::to_string(kept.size()) + " 個檔到手機（埠 " +
                   std::to_string(port) + "）");
  return ShareServer(std::move(link), std::move(kept), std::move(stop));
}

void share_accept_thread(util::UniqueFd listener, std::vector<SharedFile> files, std::string token,
                         std::shared_ptr<std::atomic<bool>> stop, ShareLimits limits) {
  const auto start = Clock::now();
  auto slots = std::make_shared<ConnectionSlots>(limits.max_connections);
  while (!stop->load() && Clock::now() - start < limits.lifetime) {
    // Waiting in poll rather than sleeping keeps a stop noticed within
    // 100 ms without delaying every connection by as much.
    util::UniqueFd conn = platform::accept_within(listener.get(), std::chrono::milliseconds(100));
    if (!conn) {
      // Out of descriptors and the like: do not spin.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    uint64_t id = 0;
    std::error_code failed;
    try {
      id = slots->admit(conn.get());
      if (id != 0) {
        ShareConnection connection{std::move(conn), files, token, slots, id, limits};
        failed = start_share_thread(
            [c = std::move(connection)]() mutable { serve_share_connection(std::move(c)); });
      }
    } catch (const std::exception&) {
      failed = std::make_error_code(std::errc::not_enough_memory);
    }
    if (id == 0 || failed) {  // every slot is sending a file, or no thread
      // Closed after the cancel, as a connection thread closes after its
      // finish (when it was handed on, the unstarted body closed it).
      if (id != 0) slots->cancel(id);
      conn.reset();
    }
  }
  listener.reset();
  // Connections already running finish their answer; wait for them (bounded)
  // so the share has really ended when this thread does.
  slots->wait_idle(limits.end_wait);
}

int live_share_threads() { return g_share_threads.load(); }

bool wait_for_share_threads(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (g_share_threads.load() > 0) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace share
