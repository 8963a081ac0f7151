/*
 * Starts detached copies of the running executable with at most one extra argument; the window
 * start is skipped when util::env().zedid_noui is set.
 */
#include "agent/launch.h"

#include <filesystem>
#include <vector>

#include "platform/process.h"
#include "util/env.h"

namespace agent {

namespace {

void start_self(const std::optional<std::string>& arg) {
  std::string exe = platform::own_executable_path().string();
  // An unknown own path starts nothing, with no report.
  if (exe.empty()) return;
  platform::SpawnOptions o;
  o.argv = {exe};
  if (arg) o.argv.push_back(*arg);
  auto started = platform::start_detached(o);
  (void)started;
}

}  // namespace

void start_ui_process(const std::optional<std::string>& arg) {
  if (util::env().zedid_noui) return;
  start_self(arg);
}

void start_agent_process() { start_self(std::string("--agent")); }

}  // namespace agent
