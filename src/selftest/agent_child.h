// The agent as the self-test's child: `<exe> --agent` in this process's
// environment (the run's data folder, no tray or window, shifted ports).
//
// It dies with this process (a kill signal when the parent ends) and is
// killed with its process group and reaped when the object goes, whichever
// way the scope is left, an aborted run included. One thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/process.h"
#include "util/unique_fd.h"

namespace selftest {

// Holds the agent ports against other self-test runs on this computer (an
// abstract socket name, released by the kernel when this process ends).
class AgentPortsLock {
 public:
  // Waits up to deadline for a run that holds them; false when it is still
  // held then.
  AgentPortsLock(uint16_t first_port, std::chrono::milliseconds deadline);
  AgentPortsLock(const AgentPortsLock&) = delete;
  AgentPortsLock& operator=(const AgentPortsLock&) = delete;
  bool held() const { return fd_.valid(); }

 private:
  util::UniqueFd fd_;
};

class AgentChild {
 public:
  // Waits for another self-test run's agent on these ports to end; then the
  // ports must be free: an agent already there would take the jobs into
  // another data folder. Either failure ends the run.
  AgentChild(const std::filesystem::path& exe, const std::vector<uint16_t>& ports,
             std::chrono::milliseconds lock_deadline = std::chrono::seconds(180),
             std::chrono::milliseconds free_deadline = std::chrono::seconds(10));

  // Waits until some socket listens on port; an agent that ended, or no
  // listener by the deadline, ends the run (there is nothing to send to).
  void wait_listening(uint16_t port, std::chrono::milliseconds deadline);

  // Kill, then wait for it to end.
  void stop() { child_.kill_and_reap(); }
  pid_t pid() const { return child_.pid(); }

 private:
  AgentPortsLock lock_;  // released after the child is gone
  platform::Child child_;
};

}  // namespace selftest
