// Probes of this computer's network state, read from the kernel rather than
// from a tool's text: which TCP sockets listen where (/proc/net/tcp and
// /proc/net/tcp6), and whether the computer has an address on a local
// network (getifaddrs). Read-only; any thread.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace selftest {

// One listening TCP socket.
struct ListeningSocket {
  std::string address;  // "127.0.0.1", "0.0.0.0", "::", "::ffff:127.0.0.1"
  uint16_t port = 0;
  uint32_t accept_queue = 0;  // connections waiting to be accepted
  bool v6 = false;
};

// The LISTEN rows (state 0A) of one /proc/net/tcp or /proc/net/tcp6 text.
// Rows that do not parse are skipped.
std::vector<ListeningSocket> parse_proc_net_tcp(std::string_view text, bool v6);

// Every listening TCP socket of this network namespace, IPv4 then IPv6.
std::vector<ListeningSocket> list_listening_tcp();

// Whether a socket listens on 127.0.0.1:port (IPv4, or IPv6 mapped).
bool loopback_listens(const std::vector<ListeningSocket>& sockets, uint16_t port);

// At least one socket listens on 127.0.0.1:port and every socket on that port
// is bound to 127.0.0.1: a wildcard (0.0.0.0 or ::, which takes IPv4 too on a
// dual-stack socket) or any other address fails.
bool only_loopback_listens(const std::vector<ListeningSocket>& sockets, uint16_t port);

// Whether any socket listens on port, on whatever address.
bool listens(const std::vector<ListeningSocket>& sockets, uint16_t port);

// The connections waiting on the first listener of port; none when nothing
// listens there.
std::optional<uint32_t> accept_queue(const std::vector<ListeningSocket>& sockets, uint16_t port);

// One IPv4 address of an interface.
struct InterfaceAddress {
  in_addr address{};
  bool up = false;
  bool loopback = false;
};

// A LAN-usable address: not 0.0.0.0, not 127/8, not link-local 169.254/16.
bool is_lan_ipv4(in_addr address);

// Whether some interface that is up and not loopback has a LAN-usable address.
bool has_lan_ipv4_address(const std::vector<InterfaceAddress>& addresses);

// Whether the address is one of the computer's own interface addresses.
bool is_own_ipv4_address(const std::vector<InterfaceAddress>& addresses, in_addr address);

// The IPv4 addresses of this computer's interfaces; empty when they cannot be read.
std::vector<InterfaceAddress> list_interface_ipv4();

}  // namespace selftest
