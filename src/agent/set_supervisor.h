// The quick-save set supervisor: every few seconds it reads the sets' ports
// and starts one listener for each new port from 19163 to 19199. A listener,
// once started, runs until the agent stops, also after its set is removed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "agent/intake.h"

namespace agent {

struct SupervisorHooks {
  std::function<std::vector<uint16_t>()> set_ports;  // ports in file order
  std::function<void(uint16_t set_port)> start_listener;
};

// Runs until flags.stop; the first pass at once.
void run_set_supervisor(const SupervisorHooks& hooks, std::chrono::milliseconds period,
                        const StopFlags& flags);

// One pass: starts a listener for each new port in range; `started` grows.
void supervise_once(const std::vector<uint16_t>& ports, std::set<uint16_t>& started,
                    const std::function<void(uint16_t)>& start_listener);

}  // namespace agent
