#include "agent/print_peers.h"

#include "util/users.h"

namespace agent {

bool peer_uid_allowed(std::optional<uid_t> uid, uid_t own_uid, std::optional<uid_t> cups_uid) {
  if (!uid) return false;
  return *uid == own_uid || *uid == 0 || (cups_uid && *uid == *cups_uid);
}

std::optional<uid_t> cups_backend_uid() {
  if (auto lp = util::user_by_name("lp")) return lp->uid;
  return std::nullopt;
}

}  // namespace agent
