// The self-test's agent child: gone on every way out, and with its parent.
#include "selftest/agent_child.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "selftest/harness.h"
#include "selftest/net_probes.h"
#include "support/ports.h"
#include "support/test_env.h"
#include "util/env.h"
#include "util/unique_fd.h"

namespace {

using namespace std::chrono_literals;

// Polls the listening TCP table every 50 ms until nothing listens on the port; the check comes
// before the deadline test, so a port already free returns true at once, and false comes back only
// while the port still listens at the deadline.
bool gone_within(uint16_t port, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (selftest::listens(selftest::list_listening_tcp(), port)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Each test gets a free pair of ports through ZEDID_PORT, no UI and no desktop or session bus;
// util::reload_env is needed after each setenv or unsetenv so util::env() sees the change.
class AgentChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = testsupport::free_port_block(2);
    ASSERT_NE(base_, 0);
    setenv("ZEDID_PORT", std::to_string(base_).c_str(), 1);
    setenv("ZEDID_NOUI", "1", 1);
    // No desktop and no session bus from a test.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    util::reload_env();
  }
  void TearDown() override {
    unsetenv("ZEDID_PORT");
    unsetenv("ZEDID_NOUI");
    util::reload_env();
  }
  testsupport::IsolatedEnv env_;
  uint16_t base_ = 0;
};

// The exception leaves the scope with the agent running, so AgentChild's destructor must kill and
// reap it; kill with signal 0 failing with ESRCH shows that no zombie is left either.
TEST_F(AgentChildTest, KilledAndReapedWhenAnAbortLeavesTheScope) {
  pid_t pid = -1;
  try {
    selftest::AgentChild agent(testsupport::exe_path(), {base_, static_cast<uint16_t>(base_ + 1)});
    agent.wait_listening(base_, 20s);
    pid = agent.pid();
    throw selftest::SelftestAbort("a preparation step failed");
  } catch (const selftest::SelftestAbort&) {
  }
  ASSERT_GT(pid, 0);
  // Reaped: not even a zombie is left.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(selftest::listens(selftest::list_listening_tcp(), base_));
}

TEST_F(AgentChildTest, PortsAlreadyTakenEndTheRun) {
  // Holding a loopback listener on base_ keeps the port taken, so starting the agent must throw
  // SelftestAbort rather than run against a foreign listener.
  const util::UniqueFd owner(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = owner.get();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(base_);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  EXPECT_THROW(selftest::AgentChild(testsupport::exe_path(), {base_}, 1s, 300ms),
               selftest::SelftestAbort);
}

// Two self-test runs on one computer take turns with the fixed ports.
TEST_F(AgentChildTest, AnotherRunHoldingThePortsIsWaitedFor) {
  {
    // While one lock is held, a second lock on the same ports gives up after 300 ms and AgentChild
    // throws; once the scope ends and the lock is released, a new lock is acquired.
    selftest::AgentPortsLock other(base_, 1s);
    ASSERT_TRUE(other.held());
    EXPECT_FALSE(selftest::AgentPortsLock(base_, 300ms).held());
    EXPECT_THROW(selftest::AgentChild(testsupport::exe_path(), {base_}, 300ms),
                 selftest::SelftestAbort);
  }
  EXPECT_TRUE(selftest::AgentPortsLock(base_, 1s).held());
}

// The forked process starts the agent, sends its pid through the pipe and leaves with _exit, so
// AgentChild's destructor never runs, as in a killed self-test; the agent's port must still close
// within 10 s.
TEST_F(AgentChildTest, DiesWithItsParent) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  util::UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    // A self-test that is killed: no destructor runs.
    try {
      selftest::AgentChild agent(testsupport::exe_path(),
                                 {base_, static_cast<uint16_t>(base_ + 1)});
      agent.wait_listening(base_, 20s);
      pid_t pid = agent.pid();
      (void)!write(pipe_fds[1], &pid, sizeof pid);
      _exit(0);
    } catch (...) {
    }
    _exit(1);
  }
  // Closing the parent's write end means read returns 0 if the forked process dies before writing,
  // instead of blocking forever.
  write_end.reset();
  pid_t agent_pid = -1;
  ASSERT_EQ(read(pipe_fds[0], &agent_pid, sizeof agent_pid),
            static_cast<ssize_t>(sizeof agent_pid));
  read_end.reset();
  int status = 0;
  // Reaping the forked parent first makes sure the agent's parent is gone before the port is
  // watched.
  waitpid(parent, &status, 0);
  EXPECT_TRUE(gone_within(base_, 10s));
}

}  // namespace
