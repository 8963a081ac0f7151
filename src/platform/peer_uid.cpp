#include "platform/peer_uid.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "util/fd_io.h"
#include "util/os_error.h"
#include "util/unique_fd.h"

namespace platform {

namespace {

std::string v4_key(const sockaddr_in& a) {
  char buf[32];
  // The kernel prints the address word as stored (network order) and the port
  // in host order.
  std::snprintf(buf, sizeof buf, "%08X:%04X", static_cast<unsigned>(a.sin_addr.s_addr),
                static_cast<unsigned>(ntohs(a.sin_port)));
  return buf;
}

std::string v6_mapped_key(const sockaddr_in& a) {
  in6_addr mapped{};
  mapped.s6_addr[10] = 0xff;
  mapped.s6_addr[11] = 0xff;
  std::memcpy(&mapped.s6_addr[12], &a.sin_addr, 4);
  uint32_t words[4];
  std::memcpy(words, mapped.s6_addr, sizeof words);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
                static_cast<unsigned>(ntohs(a.sin_port)));
  return buf;
}

// The file's text; empty when it cannot be read, with `error` set to why.
std::string slurp(const char* path, int& error) {
  util::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) {
    error = errno;
    return {};
  }
  std::string text;
  util::read_all(fd.get(), text);  // a failed read keeps what came before it
  return text;
}

// Asks the kernel (sock_diag) for the one socket whose local end is `local`
// and remote end `remote`: a lookup by address, where reading /proc/net/tcp
// walks every bucket of the connection table (about a millisecond on an
// idle machine). False when the kernel gives no answer (no such socket, no
// sock_diag): the caller then reads the tables.
bool ask_kernel_for_owner(const sockaddr_in& local, const sockaddr_in& remote,
                          std::optional<uid_t>& owner, int& error) {
  util::UniqueFd nl(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!nl) {
    error = errno;
    return false;
  }
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0u;
  ask.request.id.idiag_sport = local.sin_port;
  ask.request.id.idiag_dport = remote.sin_port;
  ask.request.id.idiag_src[0] = local.sin_addr.s_addr;
  ask.request.id.idiag_dst[0] = remote.sin_addr.s_addr;
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(nl.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof ask))
    return false;
  // Wait at most a second: an answer that never comes must not hold up a job.
  timeval limit{1, 0};
  setsockopt(nl.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  alignas(nlmsghdr) char buf[8192];
  const ssize_t n = recv(nl.get(), buf, sizeof buf, 0);
  if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) return false;
  const auto* reply = reinterpret_cast<const nlmsghdr*>(buf);
  if (!NLMSG_OK(reply, static_cast<unsigned>(n)) || reply->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return false;
  const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
  if (found->id.idiag_sport != local.sin_port || found->id.idiag_dport != remote.sin_port ||
      found->id.idiag_src[0] != local.sin_addr.s_addr ||
      found->id.idiag_dst[0] != remote.sin_addr.s_addr)
    return false;
  // As in the tables: uid 0 of a socket without owner tells nothing.
  owner.reset();
  if (found->idiag_uid != 0 || found->idiag_inode != 0)
    owner = static_cast<uid_t>(found->idiag_uid);
  return true;
}

}  // namespace

std::optional<uid_t> find_uid_in_tcp_table(std::string_view table, std::string_view local,
                                           std::string_view remote) {
  size_t pos = 0;
  while (pos < table.size()) {
    size_t end = table.find('\n', pos);
    if (end == std::string_view::npos) end = table.size();
    std::istringstream line{std::string(table.substr(pos, end - pos))};
    pos = end + 1;
    std::vector<std::string> f;
    std::string word;
    while (line >> word && f.size() < 10) f.push_back(word);
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
    if (f.size() < 10 || f[1] != local || f[2] != remote) continue;
    char* stop = nullptr;
    unsigned long uid = std::strtoul(f[7].c_str(), &stop, 10);
    if (*stop != '\0') return std::nullopt;
    unsigned long long inode = std::strtoull(f[9].c_str(), &stop, 10);
    if (uid == 0 && inode == 0) return std::nullopt;
    return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

PeerOwner tcp_peer_uid(int fd) {
  sockaddr_in self{}, peer{};
  socklen_t len = sizeof self;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0 || self.sin_family != AF_INET)
    return {};
  len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET)
    return {};
  int kernel_error = 0, v4_error = 0, v6_error = 0;
  if (std::optional<uid_t> owner; ask_kernel_for_owner(peer, self, owner, kernel_error))
    return {owner, 0};
  const std::string v4 = slurp("/proc/net/tcp", v4_error);
  if (auto uid = find_uid_in_tcp_table(v4, v4_key(peer), v4_key(self))) return {uid, 0};
  const std::string v6 = slurp("/proc/net/tcp6", v6_error);
  if (auto uid = find_uid_in_tcp_table(v6, v6_mapped_key(peer), v6_mapped_key(self)))
    return {uid, 0};
  // Not one way could be tried: the owner is not unknown, it was never asked.
  if (util::is_out_of_descriptors(kernel_error) && util::is_out_of_descriptors(v4_error) &&
      util::is_out_of_descriptors(v6_error))
    return {std::nullopt, v4_error};
  return {};
}

}  // namespace platform
