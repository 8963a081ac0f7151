#include "platform/session_state.h"

#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

namespace {

// 1 active, 0 inactive, -1 unknown.
int session_is_active(char* session) {
  if (!session) return -1;
  int r = sd_session_is_active(session);
  std::free(session);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

}  // namespace

bool session_active() {
  char* session = nullptr;
  if (sd_pid_get_session(0, &session) >= 0) return session_is_active(session) != 0;
  // Started by the user's service manager: no session of our own, so ask about
  // the session that owns the user's display.
  session = nullptr;
  if (sd_uid_get_display(getuid(), &session) >= 0) return session_is_active(session) != 0;
  return true;
}

}  // namespace platform
