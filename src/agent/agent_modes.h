// The print capture service's process modes: the background agent and its
// one-shot children (--quick, --watchone).
#pragma once

#include <string>
#include <vector>

namespace agent {

// --agent: runs until closed. Returns at once when another agent of the same
// data folder runs.
void run_agent();

// --quick <job> <result file> [...]: 0 saved, 1 failed, 2 too few arguments.
int run_quick_child(const std::vector<std::string>& args);

// --watchone <source> <result file> [...]: 0 converted, 1 failed, 2 too few.
int run_watchone_child(const std::vector<std::string>& args);

}  // namespace agent
