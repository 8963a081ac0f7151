/*
 * Polls the set ports each period and starts a listener for every port not yet started in this
 * run.
 */
#include "agent/set_supervisor.h"

#include <atomic>
#include <thread>
#include <utility>

#include "agent/intake.h"
#include "agent/intake_ports.h"
#include "config/printer_ports.h"

namespace agent {

void supervise_once(const std::vector<uint16_t>& ports, std::set<uint16_t>& started,
                    const std::function<void(uint16_t)>& start_listener) {
  for (uint16_t port : ports) {
    if (port < kFirstSetPort || port > kLastSetPort) continue;
    // insert reports a duplicate, so a port listed twice or seen on a later pass starts nothing.
    if (!started.insert(port).second) continue;
    start_listener(port);
  }
}

void run_set_supervisor(const SupervisorHooks& hooks, std::chrono::milliseconds period,
                        const StopFlags& flags) {
  std::set<uint16_t> started;
  while (!flags.stop.load()) {
    supervise_once(hooks.set_ports(), started, hooks.start_listener);
    auto end = std::chrono::steady_clock::now() + period;
    // Sleeping in 50 ms steps lets a stop take effect within about 50 ms instead of after the
    // whole period.
    while (!flags.stop.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace agent
