// Whether the user's login session is active, from logind.
//
// The listeners only listen while it is. Any failure to tell (no logind, no
// session, a service manager without one) counts as active, so the agent works
// in containers and CI. A locked screen is still active.
#pragma once

namespace platform {

bool session_active();

}  // namespace platform
