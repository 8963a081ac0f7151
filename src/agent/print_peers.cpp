/*
 * Turns a peer owner lookup into a verdict; cups_backend_uid supplies the optional "lp" uid
 * accepted beside the own uid and root.
 */
#include "agent/print_peers.h"

#include "platform/peer_uid.h"
#include "util/users.h"

namespace agent {

bool peer_uid_allowed(std::optional<uid_t> uid, uid_t own_uid, std::optional<uid_t> cups_uid) {
  if (!uid) return false;
  return *uid == own_uid || *uid == 0 || (cups_uid && *uid == *cups_uid);
}

PeerVerdict judge_peer(const platform::PeerOwner& owner, uid_t own_uid,
                       std::optional<uid_t> cups_uid) {
  // Unchecked needs both no uid and a lookup error; no uid without an error is refused.
  if (!owner.uid && owner.lookup_error != 0) return PeerVerdict::kUnchecked;
  return peer_uid_allowed(owner.uid, own_uid, cups_uid) ? PeerVerdict::kAllowed
                                                        : PeerVerdict::kRefused;
}

std::optional<uid_t> cups_backend_uid() {
  if (auto lp = util::user_by_name("lp")) return lp->uid;
  return std::nullopt;
}

}  // namespace agent
