// Child processes: started with an argument vector, never a shell string.
// A child starts without a copy of this process (it shares our memory until
// its exec, as posix_spawn's children do), so a window holding hundreds of MB
// starts qpdf as cheaply as a small program does.
//
// Every fd of ours is close-on-exec; a child inherits only the fds named in
// SpawnOptions::inherit_fds (at the same numbers) plus its stdio, and has
// closed the others by the time spawn() returns (a lock of ours is free
// again as soon as we let it go). SIGPIPE is
// ignored process-wide by ignore_sigpipe(), which every mode calls first.
// A Child that goes out of scope while still running is killed (its whole
// process group when it has one) and reaped: no zombies, no orphans.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace platform {

namespace fs = std::filesystem;

enum class Stdio { kNull, kPipe, kInherit };

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0]: an absolute path, or a name looked up on PATH
  std::vector<std::pair<std::string, std::string>> env_set;  // added or replaced
  std::vector<std::string> env_unset;
  std::optional<fs::path> cwd;
  std::vector<int> inherit_fds;    // kept open in the child at the same numbers
  bool new_process_group = false;  // so kill_group() reaches the whole tree
  bool die_with_parent = false;    // PR_SET_PDEATHSIG(SIGKILL)
  // run() only: listed while it runs, for end_children_at_exit().
  bool ended_at_exit = false;
  Stdio stdin_mode = Stdio::kNull;
  Stdio stdout_mode = Stdio::kNull;
  Stdio stderr_mode = Stdio::kNull;
};

struct ExitStatus {
  bool exited = false;  // ended by exit(); code is valid
  int code = -1;
  int signal = 0;          // ended by this signal
  bool timed_out = false;  // we killed it at the deadline
};

class Child {
 public:
  Child() = default;
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !status_; }
  int stdin_fd() const { return in_fd_; }
  int stdout_fd() const { return out_fd_; }
  int stderr_fd() const { return err_fd_; }
  void close_stdin();
  void close_stdout();
  void close_stderr();

  // Blocks until the child ends.
  ExitStatus wait();
  // Waits up to timeout; on time-out kills (group) and reaps, timed_out set.
  ExitStatus wait_for(std::chrono::milliseconds timeout);
  // Non-blocking check; nullopt while running.
  std::optional<ExitStatus> poll();
  // SIGKILL to the group (or the pid), then reap.
  void kill_and_reap();

 private:
  friend util::Result<Child> spawn(const SpawnOptions&);
  void close_pipes();
  pid_t pid_ = -1;
  bool group_ = false;
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::optional<ExitStatus> status_;
};

util::Result<Child> spawn(const SpawnOptions& options);

struct RunOutput {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Spawns, writes stdin_data (when stdin is a pipe), collects stdout/stderr
// (when pipes), waits up to timeout (none = forever) and kills the group on
// time-out. stdout/stderr captures are capped at max_capture bytes each.
util::Result<RunOutput> run(SpawnOptions options, const std::string& stdin_data = {},
                            std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                            size_t max_capture = 16 << 20);

// For a process about to exit that gives up the work these children do:
// SIGKILL to every child that run() is waiting for with ended_at_exit set,
// so the threads waiting on them return at once. How many there were.
size_t end_children_at_exit();

// Starts a program that outlives us (the window, the agent, xdg-open): new
// session, stdio on /dev/null, reaped by a double fork so no zombie remains.
util::Status start_detached(const SpawnOptions& options);

// Ignores SIGPIPE for the whole process (a peer that leaves must not kill us).
void ignore_sigpipe();

// The running executable's path (/proc/self/exe, " (deleted)" stripped).
fs::path own_executable_path();

// Looks a program name up on PATH (from the environment record); absolute or
// relative paths with a slash are returned when executable.
std::optional<fs::path> find_program(const std::string& name);

}  // namespace platform
