/*
 * Checks the listening-socket and address probes: parse_proc_net_tcp reads /proc/net/tcp style
 * text, only_loopback_listens and accept_queue judge the parsed sockets, a real loopback listener
 * is found with its queued connections, and the LAN and own-address rules are checked on fixed and
 * live interface lists.
 */
#include "selftest/net_probes.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "util/unique_fd.h"

namespace {

using selftest::ListeningSocket;

// Turns dotted text into a network-order in_addr; a is zeroed first, so unparsable text gives
// 0.0.0.0.
in_addr ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a;
}

// Rows as the kernel prints them on a little-endian machine.
constexpr const char* kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:4B3D 00000000:0000 0A 00000000:00000002 00:00000000 00000000     0        0 11 "
    "1\n"
    "   1: 00000000:4B3E 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 12 "
    "1\n"
    "   2: 0100007F:4B3F 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 13 "
    "1\n"
    "   3: garbage\n";
constexpr const char* kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue "
    "rx_queue\n"
    "   0: 00000000000000000000000000000000:4B40 00000000000000000000000000000000:0000 0A "
    "00000000:00000000\n"
    "   1: 0000000000000000FFFF00000100007F:4B41 00000000000000000000000000000000:0000 0A "
    "00000000:00000000\n";

TEST(NetProbes, ParsesListeningRowsOfBothTables) {
  auto v4 = selftest::parse_proc_net_tcp(kTcp, false);
  // In kTcp, 4B3D is port 19261, 0A marks a listening row and 01 an established one; the rx_queue
  // half of the listening row's queue field, 00000002, is its accept queue.
  ASSERT_EQ(v4.size(), 2u);  // the established row and the garbage row are left out
  EXPECT_EQ(v4[0].address, "127.0.0.1");
  EXPECT_EQ(v4[0].port, 19261);
  EXPECT_EQ(v4[0].accept_queue, 2u);
  EXPECT_EQ(v4[1].address, "0.0.0.0");
  EXPECT_EQ(v4[1].port, 19262);

  auto v6 = selftest::parse_proc_net_tcp(kTcp6, true);
  ASSERT_EQ(v6.size(), 2u);
  EXPECT_EQ(v6[0].address, "::");
  EXPECT_EQ(v6[0].port, 19264);
  EXPECT_EQ(v6[1].address, "::ffff:127.0.0.1");
}

TEST(NetProbes, OnlyLoopbackListens) {
  // Every sock is on port 19261; other_port is a wildcard on 19262.
  auto sock = [](const char* a, bool v6) { return ListeningSocket{a, 19261, 0, v6}; };
  const ListeningSocket other_port{"0.0.0.0", 19262, 0, false};
  struct Row {
    const char* name;
    std::vector<ListeningSocket> sockets;
    bool want;
  } rows[] = {
      {"loopback alone", {sock("127.0.0.1", false)}, true},
      {"mapped loopback on IPv6", {sock("::ffff:127.0.0.1", true)}, true},
      {"a wildcard elsewhere does not count", {sock("127.0.0.1", false), other_port}, true},
      {"IPv4 wildcard beside loopback", {sock("127.0.0.1", false), sock("0.0.0.0", false)}, false},
      {"IPv6 wildcard beside loopback", {sock("127.0.0.1", false), sock("::", true)}, false},
      {"a LAN address", {sock("127.0.0.1", false), sock("192.168.1.5", false)}, false},
      {"IPv4 wildcard alone", {sock("0.0.0.0", false)}, false},
      {"nothing listens", {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows expect true only when something listens on the port and every listener there is
    // loopback, plain or IPv4-mapped; listeners on other ports don't matter.
    EXPECT_EQ(selftest::only_loopback_listens(row.sockets, 19261), row.want);
  }
}

// A real listener shows up with its address and its waiting connections.
TEST(NetProbes, SeesARealListenerAndItsWaitingConnections) {
  // Binding with port 0 lets the kernel choose a free port, read back with getsockname.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  util::UniqueFd listener_owner(listener);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = ip("127.0.0.1");
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t port = ntohs(a.sin_port);

  auto sockets = selftest::list_listening_tcp();
  EXPECT_TRUE(selftest::only_loopback_listens(sockets, port));
  EXPECT_EQ(selftest::accept_queue(sockets, port), 0u);

  int c1 = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int c2 = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  util::UniqueFd c1_owner(c1), c2_owner(c2);
  ASSERT_EQ(connect(c1, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(connect(c2, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The kernel completes both connections without accept, so they wait in the listener's accept
  // queue.
  EXPECT_EQ(selftest::accept_queue(selftest::list_listening_tcp(), port), 2u);
  c1_owner.reset();
  c2_owner.reset();
  listener_owner.reset();
  // After all three sockets are closed the port leaves the listening table.
  EXPECT_FALSE(selftest::listens(selftest::list_listening_tcp(), port));
}

TEST(NetProbes, LanAddressRule) {
  using selftest::InterfaceAddress;
  // Private addresses count as LAN; the unspecified address, any 127 address and link-local
  // 169.254 addresses don't.
  EXPECT_TRUE(selftest::is_lan_ipv4(ip("192.168.1.5")));
  EXPECT_TRUE(selftest::is_lan_ipv4(ip("10.0.0.2")));
  EXPECT_FALSE(selftest::is_lan_ipv4(ip("0.0.0.0")));
  EXPECT_FALSE(selftest::is_lan_ipv4(ip("127.0.1.1")));
  EXPECT_FALSE(selftest::is_lan_ipv4(ip("169.254.3.4")));

  const InterfaceAddress lo{ip("127.0.0.1"), true, true};
  // down holds a LAN address yet isn't counted, while lan, which differs in its first flag, is, so
  // the first flag must be set for an address to count.
  const InterfaceAddress down{ip("192.168.1.5"), false, false};
  const InterfaceAddress link_local{ip("169.254.3.4"), true, false};
  const InterfaceAddress lan{ip("10.0.0.2"), true, false};
  EXPECT_FALSE(selftest::has_lan_ipv4_address({lo, down, link_local}));
  EXPECT_TRUE(selftest::has_lan_ipv4_address({lo, lan}));
  // An address counts as own only when it appears in the given list.
  EXPECT_TRUE(selftest::is_own_ipv4_address({lo, lan}, ip("10.0.0.2")));
  EXPECT_FALSE(selftest::is_own_ipv4_address({lo, lan}, ip("10.0.0.3")));
  // The computer's own list always holds the loopback address.
  EXPECT_TRUE(selftest::is_own_ipv4_address(selftest::list_interface_ipv4(), ip("127.0.0.1")));
}

}  // namespace
