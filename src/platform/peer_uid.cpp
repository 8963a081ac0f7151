#include "platform/peer_uid.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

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

std::string slurp(const char* path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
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

std::optional<uid_t> tcp_peer_uid(int fd) {
  sockaddr_in self{}, peer{};
  socklen_t len = sizeof self;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0 || self.sin_family != AF_INET)
    return std::nullopt;
  len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET)
    return std::nullopt;
  if (auto uid = find_uid_in_tcp_table(slurp("/proc/net/tcp"), v4_key(peer), v4_key(self)))
    return uid;
  return find_uid_in_tcp_table(slurp("/proc/net/tcp6"), v6_mapped_key(peer), v6_mapped_key(self));
}

}  // namespace platform
