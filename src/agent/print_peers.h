// Who may print into the agent: the agent's own user, root (who can write
// into the inbox anyway) and the CUPS backend's user ("lp").
#pragma once

#include <sys/types.h>

#include <optional>

#include "platform/peer_uid.h"

namespace agent {

bool peer_uid_allowed(std::optional<uid_t> uid, uid_t own_uid, std::optional<uid_t> cups_uid);

enum class PeerVerdict {
  kAllowed,
  kRefused,
  kUnchecked,  // no descriptor to ask the kernel with: neither allowed nor a stranger
};

PeerVerdict judge_peer(const platform::PeerOwner& owner, uid_t own_uid,
                       std::optional<uid_t> cups_uid);

// The uid of the CUPS backend user "lp", when the system has one.
std::optional<uid_t> cups_backend_uid();

}  // namespace agent
