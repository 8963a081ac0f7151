/*
 * Reads the kernel's TCP tables into listening sockets and reads the interface IPv4 addresses
 * through getifaddrs. The other functions only scan the vectors they are given, so a caller takes
 * one snapshot and asks several questions of it. Table fields are hexadecimal, and addresses are
 * turned back into text with inet_ntop, so the loopback checks compare strings.
 */
#include "selftest/net_probes.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace selftest {
namespace {

// Accepts 1 to 8 hex digits, all of which must be consumed. "1F90" gives 8080, while "" or "1G"
// fail.
bool hex_u32(std::string_view text, uint32_t& out) {
  if (text.empty() || text.size() > 8) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// The kernel prints each 32-bit word of the address as it lies in memory,
// read as a host-order number: putting the number back into memory gives
// the address bytes on any byte order.
std::optional<std::string> address_text(std::string_view hex, bool v6) {
  // An IPv6 address is four 8-digit words and an IPv4 address is one; any other length is refused.
  const size_t words = v6 ? 4 : 1;
  if (hex.size() != words * 8) return std::nullopt;
  uint32_t raw[4] = {};
  for (size_t i = 0; i < words; ++i)
    if (!hex_u32(hex.substr(i * 8, 8), raw[i])) return std::nullopt;
  char text[INET6_ADDRSTRLEN] = {};
  if (v6) {
    in6_addr a{};
    std::memcpy(&a, raw, sizeof a);
    inet_ntop(AF_INET6, &a, text, sizeof text);
  } else {
    in_addr a{};
    std::memcpy(&a, raw, sizeof a);
    inet_ntop(AF_INET, &a, text, sizeof text);
  }
  return std::string(text);
}

// An unreadable file yields empty text, and so no sockets.
std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Only these two exact spellings count, so other 127/8 addresses and "::1" are not loopback here.
bool is_loopback_text(const std::string& address) {
  return address == "127.0.0.1" || address == "::ffff:127.0.0.1";
}

}  // namespace

std::vector<ListeningSocket> parse_proc_net_tcp(std::string_view text, bool v6) {
  std::vector<ListeningSocket> out;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, state, queues;
    // The header row also yields five tokens, but its state token "st" is not "0A", so it drops
    // out.
    if (!(f >> sl >> local >> remote >> state >> queues)) continue;
    if (state != "0A") continue;  // TCP_LISTEN
    size_t colon = local.find(':');
    // The queue column is "tx:rx"; for a listener, the part after the colon is what is kept as the
    // accept queue.
    size_t qcolon = queues.find(':');
    if (colon == std::string::npos || qcolon == std::string::npos) continue;
    auto address = address_text(std::string_view(local).substr(0, colon), v6);
    uint32_t port = 0, queue = 0;
    if (!address || !hex_u32(std::string_view(local).substr(colon + 1), port) || port > 0xFFFF ||
        !hex_u32(std::string_view(queues).substr(qcolon + 1), queue))
      continue;
    out.push_back({*address, static_cast<uint16_t>(port), queue, v6});
  }
  return out;
}

std::vector<ListeningSocket> list_listening_tcp() {
  std::vector<ListeningSocket> out = parse_proc_net_tcp(read_text("/proc/net/tcp"), false);
  // IPv4 rows come first, so first-match lookups such as accept_queue prefer an IPv4 listener on
  // the same port.
  for (auto& s : parse_proc_net_tcp(read_text("/proc/net/tcp6"), true)) out.push_back(std::move(s));
  return out;
}

bool loopback_listens(const std::vector<ListeningSocket>& sockets, uint16_t port) {
  for (const auto& s : sockets)
    if (s.port == port && is_loopback_text(s.address)) return true;
  return false;
}

// Any non-loopback binding on the port fails at once. After that, a loopback listener is still
// required, so an empty list gives false.
bool only_loopback_listens(const std::vector<ListeningSocket>& sockets, uint16_t port) {
  for (const auto& s : sockets)
    if (s.port == port && !is_loopback_text(s.address)) return false;
  return loopback_listens(sockets, port);
}

bool listens(const std::vector<ListeningSocket>& sockets, uint16_t port) {
  return accept_queue(sockets, port).has_value();
}

std::optional<uint32_t> accept_queue(const std::vector<ListeningSocket>& sockets, uint16_t port) {
  for (const auto& s : sockets)
    if (s.port == port) return s.accept_queue;
  return std::nullopt;
}

bool is_lan_ipv4(in_addr address) {
  const uint32_t a = ntohl(address.s_addr);
  if (a == 0) return false;
  if ((a >> 24) == 127) return false;
  if ((a >> 16) == 0xA9FE) return false;  // 169.254/16
  return true;
}

bool has_lan_ipv4_address(const std::vector<InterfaceAddress>& addresses) {
  for (const auto& a : addresses)
    if (a.up && !a.loopback && is_lan_ipv4(a.address)) return true;
  return false;
}

// Compares raw network-order values and ignores the up and loopback flags.
bool is_own_ipv4_address(const std::vector<InterfaceAddress>& addresses, in_addr address) {
  for (const auto& a : addresses)
    if (a.address.s_addr == address.s_addr) return true;
  return false;
}

std::vector<InterfaceAddress> list_interface_ipv4() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  // A failed call returns an empty list, which looks the same as a computer with no IPv4
  // addresses.
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // Entries with no address or a non-IPv4 family are skipped, and each IPv4 address of an
    // interface becomes its own entry.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    InterfaceAddress a;
    a.address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    a.up = (i->ifa_flags & IFF_UP) != 0;
    a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    out.push_back(a);
  }
  freeifaddrs(list);
  return out;
}

}  // namespace selftest
