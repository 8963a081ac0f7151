/*
 * Tests the process layer through spawn, run, start_detached and the Child handle. It checks what
 * a child inherits in descriptors, signal masks and dispositions, and that arguments are passed
 * literally. It also checks piping of large stdin and stdout with the exit code, and that timeouts
 * kill a whole process group. Further cases cover reaping on destruction, the working directory,
 * die_with_parent, concurrent spawns from threads, and end_children_at_exit. Helpers read Linux
 * /proc to list this process's children and to parse a child's signal masks.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <set>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/polling.h"
#include "support/test_env.h"
#include "util/unique_fd.h"

namespace {

using namespace std::chrono_literals;
using platform::SpawnOptions;
using platform::Stdio;

// Runs script under /bin/sh -c with both output streams piped, empty stdin and a 20 s limit; on
// failure it records a test failure and returns an empty RunOutput, so the caller can still
// inspect fields.
platform::RunOutput run_sh(const std::string& script, SpawnOptions o = {}) {
  o.argv = {"/bin/sh", "-c", script};
  o.stdout_mode = Stdio::kPipe;
  o.stderr_mode = Stdio::kPipe;
  auto r = platform::run(o, {}, 20s);
  EXPECT_TRUE(r.ok());
  return r.ok() ? r.value() : platform::RunOutput{};
}

TEST(Process, ChildInheritsNoFdOfOursButThoseNamed) {
  // plain is opened without close-on-exec, and the socket is created without it too; only the
  // spawn code's own closing can keep them out of the child. shared is close-on-exec but named in
  // inherit_fds, so it must appear.
  int plain = open("/dev/null", O_RDONLY);  // without O_CLOEXEC on purpose
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  int shared = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(plain, 0);
  util::UniqueFd plain_owner(plain), sock_owner(sock), shared_owner(shared);
  SpawnOptions o;
  o.inherit_fds = {shared};
  // The shell's own descriptors (not those of ls, whose listing may take the
  // number `plain` had); the "; true" keeps the shell from becoming ls.
  auto r = run_sh("ls /proc/$$/fd; true", o);
  // The descriptors stay open until the run has returned, so their numbers cannot be reused while
  // the child lists its own.
  plain_owner.reset();
  sock_owner.reset();
  shared_owner.reset();
  // Only stdio and the one named.
  std::set<int> fds;
  // Each line of the listing is one descriptor number, parsed with stoi.
  for (size_t i = 0; i < r.out.size();) {
    size_t e = r.out.find('\n', i);
    fds.insert(std::stoi(r.out.substr(i, e - i)));
    i = e + 1;
  }
  EXPECT_TRUE(fds.count(shared));
  EXPECT_FALSE(fds.count(plain));
  EXPECT_FALSE(fds.count(sock));
  // Standard input, output and error plus shared make four, the most allowed.
  EXPECT_LE(fds.size(), 4u);
}

TEST(Process, ArgumentsArriveIntactWithoutAShell) {
  // Each entry is something a shell would split, expand, substitute or read as an option, plus an
  // empty string. printf repeats "[%s]" for every argument, so each shows up bracketed and
  // unchanged only if no shell touched it.
  const std::vector<std::string> odd = {"a b", "\"q\"", "$HOME", "`id`", "-n", "機密 文件", ""};
  SpawnOptions o;
  o.argv = {"/usr/bin/printf", "[%s]"};
  o.argv.insert(o.argv.end(), odd.begin(), odd.end());
  o.stdout_mode = Stdio::kPipe;
  auto r = platform::run(o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "[a b][\"q\"][$HOME][`id`][-n][機密 文件][]");
}

TEST(Process, StdinStdoutAndExitCode) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "cat; exit 3"};
  o.stdout_mode = Stdio::kPipe;
  // cat echoes 1 MiB back, so run must write stdin and read stdout at the same time; doing one
  // after the other would fill both pipes and leave parent and child blocked on each other.
  std::string big(1 << 20, 'z');  // larger than a pipe buffer
  auto r = platform::run(o, big, 20s);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->status.exited);
  // The shell reaches exit 3 only after cat sees end of input, which requires run to close stdin
  // once all of big is written.
  EXPECT_EQ(r->status.code, 3);
  EXPECT_EQ(r->out, big);
}

TEST(Process, TimeoutKillsTheWholeGroup) {
  testsupport::TempDir dir;
  auto pidfile = dir.path() / "grandchild.pid";
  auto start = std::chrono::steady_clock::now();
  SpawnOptions o2;
  // The shell backgrounds sleep 30, writes its pid and waits. The 300 ms limit forces a kill, and
  // new_process_group lets that kill reach the grandchild as well.
  o2.argv = {"/bin/sh", "-c", "sleep 30 & echo $! > '" + pidfile.string() + "'; wait"};
  o2.new_process_group = true;
  auto r2 = platform::run(o2, {}, 300ms);
  ASSERT_TRUE(r2.ok());
  EXPECT_TRUE(r2->status.timed_out);
  // Far below the 30 s sleep, so run did not wait for the grandchild to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 25s);
  pid_t grandchild = std::stoi(testsupport::read_file(pidfile));
  // The grandchild got SIGKILL with its group; it is gone (or a zombie of init).
  EXPECT_TRUE(testsupport::wait_until([&] { return testsupport::process_ended(grandchild); }, 5s))
      << testsupport::read_file("/proc/" + std::to_string(grandchild) + "/stat");
}

TEST(Process, MissingProgramIsAnError) {
  SpawnOptions o;
  o.argv = {"/nonexistent/program"};
  auto r = platform::spawn(o);
  ASSERT_FALSE(r.ok());
  // os error 2 is ENOENT, the errno for a missing file.
  EXPECT_NE(r.error().detail.find("(os error 2)"), std::string::npos);
}

TEST(Process, DestroyedChildIsKilledAndReaped) {
  pid_t pid;
  {
    SpawnOptions o;
    o.argv = {"/bin/sleep", "30"};
    auto c = platform::spawn(o);
    ASSERT_TRUE(c.ok());
    pid = c->pid();
  }
  // kill with signal 0 only tests for the pid; failure means the destructor both killed the child
  // and waited for it.
  EXPECT_NE(kill(pid, 0), 0);  // no zombie left either: the pid is gone
}

// This process's children from /proc: pid and state letter. Not waitpid(-1):
// the sanitizer runtime may keep a helper child (its symbolizer) of its own.
std::vector<std::pair<pid_t, char>> own_children() {
  std::vector<std::pair<pid_t, char>> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = testsupport::read_file(e.path() / "stat");
    // State and parent pid follow the last ')', because the command name inside the parentheses
    // may itself hold spaces or parentheses; entries that vanish mid-scan give no ')' and are
    // skipped.
    const size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == getpid()) out.emplace_back(static_cast<pid_t>(std::stoi(name)), state);
  }
  return out;
}

TEST(Process, DetachedStartLeavesNoZombie) {
  testsupport::TempDir dir;
  auto marker = dir.path() / "ran";
  SpawnOptions o;
  // The program leaves its pid behind, written whole before the name appears.
  o.argv = {"/bin/sh", "-c",
            "echo $$ > '" + marker.string() + ".part' && mv '" + marker.string() + ".part' '" +
                marker.string() + "'"};
  // start_detached returns once the program is launched; the loop polls for the marker for up to
  // 1000 × 20 ms = 20 s.
  ASSERT_TRUE(platform::start_detached(o).ok());
  for (int i = 0; i < 1000 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(std::filesystem::exists(marker));
  const pid_t program = static_cast<pid_t>(std::stoi(testsupport::read_file(marker)));
  // Neither the intermediate nor the program is a child of ours, exited
  // (a zombie) or still running.
  std::this_thread::sleep_for(50ms);
  for (auto [pid, state] : own_children()) {
    SCOPED_TRACE(pid);
    EXPECT_NE(state, 'Z');
    EXPECT_NE(pid, program);
  }

  SpawnOptions bad;
  bad.argv = {"/nonexistent/program"};
  // Even when detaching, a program that cannot be started must be reported as an error by
  // start_detached.
  EXPECT_FALSE(platform::start_detached(bad).ok());
}

// One line of /proc/<child>/status as a number ("SigBlk", "SigIgn", …).
uint64_t status_mask(const std::string& status, const std::string& key) {
  // Searching for "\nKey:" matches the key only at the start of a line; the hex value after the
  // colon is parsed, and a missing key returns all ones, which fails each check below. Example:
  // "SigIgn:\t0000000000001000" gives 0x1000.
  const size_t at = status.find("\n" + key + ":");
  if (at == std::string::npos) return ~0ull;
  return std::stoull(status.substr(status.find(':', at) + 1), nullptr, 16);
}

TEST(Process, ChildStartsWithDefaultSignalsAndNothingBlocked) {
  // This thread blocks a signal and the process catches one and ignores
  // SIGPIPE and SIGUSR2: the child gets none of it but the ignored SIGUSR2.
  struct sigaction caught {
  }, old_usr1{}, old_usr2{}, old_pipe{};
  caught.sa_handler = [](int) {};
  sigaction(SIGUSR1, &caught, &old_usr1);
  // The old SIGUSR2 and SIGPIPE dispositions are saved before they change, so they can be restored
  // after the run.
  sigaction(SIGUSR2, nullptr, &old_usr2);
  signal(SIGUSR2, SIG_IGN);
  sigaction(SIGPIPE, nullptr, &old_pipe);
  platform::ignore_sigpipe();
  sigset_t term, old_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // SIGTERM is blocked only in this thread's mask, which spawn must not pass on.
  pthread_sigmask(SIG_BLOCK, &term, &old_mask);

  SpawnOptions o;
  o.argv = {"/bin/cat", "/proc/self/status"};
  o.stdout_mode = Stdio::kPipe;
  auto r = platform::run(o, {}, 20s);

  // Everything is restored before any assertion, so a failing check does not leave the process
  // with altered signals.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGUSR1, &old_usr1, nullptr);
  sigaction(SIGUSR2, &old_usr2, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(r.ok());
  // Bit n-1 of each mask stands for signal n; SIGPIPE is 13 on Linux, so bit_pipe is 1 << 12 =
  // 0x1000.
  const uint64_t bit_pipe = 1ull << (SIGPIPE - 1), bit_usr2 = 1ull << (SIGUSR2 - 1);
  EXPECT_EQ(status_mask(r->out, "SigBlk"), 0u) << r->out;
  EXPECT_EQ(status_mask(r->out, "SigCgt"), 0u) << r->out;
  // The parent's ignored SIGPIPE must be reset to default in the child, while the ignored SIGUSR2
  // is expected to stay ignored, as ignored dispositions survive exec.
  EXPECT_EQ(status_mask(r->out, "SigIgn") & bit_pipe, 0u) << r->out;
  EXPECT_NE(status_mask(r->out, "SigIgn") & bit_usr2, 0u) << r->out;
}

TEST(Process, WorkingDirectoryIsTheOneAskedFor) {
  testsupport::TempDir dir;
  SpawnOptions o;
  o.argv = {"/bin/pwd", "-P"};
  o.cwd = dir.path();
  o.stdout_mode = Stdio::kPipe;
  auto r = platform::run(o, {}, 20s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, std::filesystem::canonical(dir.path()).string() + "\n");

  // With a cwd that does not exist, spawn must fail with ENOENT rather than start the child in
  // some other folder.
  o.cwd = dir.path() / "missing";
  auto missing = platform::spawn(o);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().detail.find("(os error 2)"), std::string::npos);
}

// The child is started from a thread that ends straight away; with die_with_parent the child must
// get SIGKILL once that thread is gone, though this process lives on.
TEST(Process, ChildOfADieWithParentStartEndsWithTheStartingThread) {
  platform::Child child;
  std::thread starter([&] {
    SpawnOptions o;
    o.argv = {"/bin/sleep", "30"};
    o.die_with_parent = true;
    auto c = platform::spawn(o);
    ASSERT_TRUE(c.ok());
    child = std::move(c.value());
  });
  starter.join();
  ASSERT_TRUE(child.running());
  // It must end well within 20 s; sleep 30 ending by itself would time out instead.
  platform::ExitStatus s = child.wait_for(20s);
  EXPECT_FALSE(s.timed_out);
  EXPECT_EQ(s.signal, SIGKILL);
}

TEST(Process, ThreadsStartingChildrenAtOnceGetTheirOwnResults) {
  // Six threads each run 15 children, 90 in all, and each checks only its own output and status,
  // which would catch pipes or statuses mixed up between concurrent spawns.
  constexpr int kThreads = 6, kRuns = 15;
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kRuns; ++i) {
        const std::string word = std::to_string(t) + "-" + std::to_string(i);
        SpawnOptions o;
        o.argv = {"/usr/bin/printf", "%s", word};
        o.stdout_mode = Stdio::kPipe;
        auto r = platform::run(o, {}, 20s);
        // Only thread t writes wrong[t], so the counters need no lock.
        if (!r.ok() || r->out != word || r->status.code != 0) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// The exit's end of the children it gives up reaches those started with
// ended_at_exit and no other; a run that has returned is no longer listed.
TEST(Process, EndingChildrenAtExitReachesOnlyThoseListed) {
  testsupport::IsolatedEnv env;
  struct Run {
    bool listed;
    std::filesystem::path pid_file;
    std::optional<platform::ExitStatus> status;
    std::thread thread;
  };
  // The vector is sized once and never grows, so the references each thread captures stay valid
  // while it runs.
  std::vector<Run> runs(2);
  for (size_t i = 0; i < runs.size(); ++i) {
    Run& r = runs[i];
    // Only the first run is started with ended_at_exit.
    r.listed = i == 0;
    r.pid_file = env.root() / ("pid" + std::to_string(i));
    r.thread = std::thread([&r] {
      SpawnOptions o;
      // "$0" is the pid file path passed after the script; the write goes to .tmp and is moved
      // into place so a reader never sees a partial pid, and exec makes that pid the sleep's.
      o.argv = {"/bin/sh", "-c", "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\" && exec sleep 60",
                r.pid_file.string()};
      o.ended_at_exit = r.listed;
      auto ran = platform::run(o, {}, 30s);
      if (ran) r.status = ran->status;
    });
  }
  auto started = [&] {
    for (auto& r : runs)
      if (!std::filesystem::exists(r.pid_file)) return false;
    return true;
  };
  // Polls for both pid files for up to 400 × 25 ms = 10 s.
  for (int i = 0; i < 400 && !started(); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(started());
  // The shells have become sleep.
  auto sleeping = [&] {
    for (auto& r : runs) {
      const int pid = std::stoi(testsupport::read_file(r.pid_file));
      if (testsupport::read_file("/proc/" + std::to_string(pid) + "/comm") != "sleep\n")
        return false;
    }
    return true;
  };
  // Waiting until both show comm "sleep" means the exec has happened, so the pid recorded is the
  // process run waits on.
  ASSERT_TRUE(testsupport::wait_until(sleeping, 10s));
  // The return value counts the children ended; only the listed run is reached, so it is 1.
  EXPECT_EQ(platform::end_children_at_exit(), 1u);
  runs[0].thread.join();
  ASSERT_TRUE(runs[0].status);
  EXPECT_EQ(runs[0].status->signal, SIGKILL);
  // The end came from end_children_at_exit, not from the 30 s limit of run.
  EXPECT_FALSE(runs[0].status->timed_out);
  // The unlisted one still runs until it is ended by other means.
  const pid_t other = std::stoi(testsupport::read_file(runs[1].pid_file));
  EXPECT_EQ(kill(other, 0), 0);
  kill(other, SIGTERM);
  runs[1].thread.join();
  ASSERT_TRUE(runs[1].status);
  EXPECT_EQ(runs[1].status->signal, SIGTERM);
  // Both runs have returned, so nothing is listed any more and the call ends no child.
  EXPECT_EQ(platform::end_children_at_exit(), 0u);
}

TEST(Process, OwnExecutablePathExists) {
  EXPECT_TRUE(std::filesystem::exists(platform::own_executable_path()));
}

}  // namespace
