#include "agent/agent_modes.h"

#include <cstdio>

namespace agent {

void run_agent() { std::fputs("Quorvel PDF: the agent is not built yet\n", stderr); }

int run_quick_child(const std::vector<std::string>& args) {
  if (args.size() < 2) return 2;
  std::fputs("Quorvel PDF: quick save is not built yet\n", stderr);
  return 1;
}

int run_watchone_child(const std::vector<std::string>& args) {
  if (args.size() < 2) return 2;
  std::fputs("Quorvel PDF: the watch folder is not built yet\n", stderr);
  return 1;
}

}  // namespace agent
