// Who may print into the agent: the agent's own user, root (who can write
// into the inbox anyway) and the CUPS backend's user ("lp").
#pragma once

#include <sys/types.h>

#include <optional>

namespace agent {

bool peer_uid_allowed(std::optional<uid_t> uid, uid_t own_uid, std::optional<uid_t> cups_uid);

// The uid of the CUPS backend user "lp", when the system has one.
std::optional<uid_t> cups_backend_uid();

}  // namespace agent
