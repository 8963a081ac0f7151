// Which user is on the other end of an accepted loopback TCP connection.
//
// Loopback TCP carries no credentials, but both ends live in this network
// namespace, so the kernel knows the peer's socket and its owner: asked by
// address through sock_diag, else found in /proc/net/tcp (or tcp6, for an
// IPv4-mapped peer) with its owner's uid. A peer that has already closed
// its socket is listed as orphaned (inode 0) with uid 0 on older kernels; such
// a 0 tells nothing and counts as unknown.
//
// Both ways need a descriptor of their own. When the process has none to
// spare the owner cannot be asked for at all, which is not the same as a
// peer whose owner is unknown: the caller learns which.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct PeerOwner {
  std::optional<uid_t> uid;  // the peer socket's owner, when the kernel named one
  int lookup_error = 0;      // EMFILE or ENFILE: nothing could be asked
};

// The owner of the peer socket of the connected TCP socket fd.
PeerOwner tcp_peer_uid(int fd);

// Looks up the entry whose local address is `local` and remote address is
// `remote`, both in the table's own form ("0100007F:4AD9"). For tests.
std::optional<uid_t> find_uid_in_tcp_table(std::string_view table, std::string_view local,
                                           std::string_view remote);

}  // namespace platform
