// The agent's control channel, in place of a hidden window that other
// processes find by class name and post WM_CLOSE to.
//
// A Unix stream socket <run dir>/Agent_<key>.sock (mode 0600, inside the
// 0700 run dir). The agent accepts only peers of its own uid (SO_PEERCRED)
// and knows one command, the line "close". "The agent runs" means a connect
// succeeds. The window and the agent both use these helpers.
//
// Thread rules: every function here is safe from any thread; a
// ControlListener is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "util/result.h"

namespace platform {

inline constexpr const char* kCloseCommand = "close";

// <run dir>/Agent_<key>.sock; an error when the run dir is unusable.
util::Result<std::filesystem::path> agent_socket_path();

// True when an agent of this data folder answers on its control socket.
bool agent_running();

// Sends "close" to the running agent. False when none could be reached.
bool ask_agent_to_close();

// While the agent's intake waits for room on the disk it keeps the file
// <run dir>/Agent_<key>.paused, holding its pid, so that the window can say
// that printing waits. Set by the agent; a file whose agent is gone counts
// as no pause.
void mark_agent_intake_paused(bool paused);
bool agent_intake_paused();

// The agent's side. Binds the socket (a stale one left by a dead agent is
// replaced; only call this while holding the agent's instance lock).
class ControlListener {
 public:
  ControlListener() = default;
  ~ControlListener();
  ControlListener(const ControlListener&) = delete;
  ControlListener& operator=(const ControlListener&) = delete;

  util::Status open();
  int fd() const { return fd_; }

  // Accepts one waiting connection (the socket is non-blocking) and reads its
  // command line, waiting at most `wait` for it. nullopt when nothing was
  // waiting, the peer is another user, or it sent nothing usable.
  std::optional<std::string> accept_command(
      std::chrono::milliseconds wait = std::chrono::milliseconds(1000));

  // Closes and unlinks the socket (only if it is still ours).
  void close();

 private:
  int fd_ = -1;
  std::filesystem::path path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace platform
