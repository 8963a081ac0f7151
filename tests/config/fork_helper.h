// Runs a body in several child processes that start together, for tests of
// cross-process locking. Each child exits 0 when the body returns.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace testsupport {

// Returns how many children did not exit with 0.
inline int run_in_processes(int count, const std::function<void(int)>& body) {
  int gate[2];
  if (pipe(gate) != 0) return count;
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      close(gate[1]);
      char c;
      (void)!read(gate[0], &c, 1);  // returns at EOF: when the parent opens the gate
      body(i);
      _exit(0);
    }
    if (pid > 0) pids.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  int failed = count - static_cast<int>(pids.size());
  for (pid_t pid : pids) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  return failed;
}

}  // namespace testsupport
