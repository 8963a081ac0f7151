// Runs a body in several child processes that start together, for tests of
// cross-process locking. Each child exits 0 when the body returns.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "util/unique_fd.h"

namespace testsupport {

// Returns how many children did not exit with 0.
inline int run_in_processes(int count, const std::function<void(int)>& body) {
  int gate[2];
  if (pipe(gate) != 0) return count;
  util::UniqueFd gate_read(gate[0]), gate_write(gate[1]);
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      gate_write.reset();
      char c;
      (void)!read(gate[0], &c, 1);  // returns at EOF: when the parent opens the gate
      body(i);
      _exit(0);
    }
    if (pid > 0) pids.push_back(pid);
  }
  gate_read.reset();
  gate_write.reset();
  int failed = count - static_cast<int>(pids.size());
  for (pid_t pid : pids) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  return failed;
}

}  // namespace testsupport
