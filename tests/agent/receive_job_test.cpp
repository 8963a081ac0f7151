// One connection's receive, in-process with a shortened idle limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent/intake.h"
#include "agent_harness.h"
#include "platform/tcp_socket.h"
#include "support/polling.h"
#include "support/small_disk.h"
#include "support/test_env.h"
#include "util/unique_fd.h"

namespace {

using namespace agenttest;

TEST(ReceiveJob, IdleSenderTimesOutAndLeavesNothing) {
  testsupport::IsolatedEnv env;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  const util::UniqueFd end0(sv[0]), end1(sv[1]);
  ASSERT_TRUE(send_all(sv[1], "%PDF-1.4\n"));
  agent::IntakeLimits limits;
  limits.receive_idle = 300ms;
  agent::StopFlags flags;
  auto started = std::chrono::steady_clock::now();
  agent::ReceivedJob job = agent::receive_job(sv[0], "pdf", limits, flags);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
  EXPECT_EQ(job.kind, agent::ReceivedJob::Kind::kFailed);
  EXPECT_EQ(job.message, "傳輸中斷：連線逾時 (os error 110)");
  EXPECT_TRUE(files_in(env.data() / "work").empty());
  EXPECT_TRUE(files_in(env.data() / "inbox").empty());
}

TEST(ReceiveJob, QuickJobsGoStraightToTheirClaimedName) {
  testsupport::IsolatedEnv env;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  const util::UniqueFd end0(sv[0]), end1(sv[1]);
  std::string bytes = fake_pdf("quick");
  ASSERT_TRUE(send_all(sv[1], bytes));
  shutdown(sv[1], SHUT_WR);
  agent::StopFlags flags;
  agent::ReceivedJob job = agent::receive_job(sv[0], "quick", agent::IntakeLimits{}, flags);
  ASSERT_EQ(job.kind, agent::ReceivedJob::Kind::kStored);
  EXPECT_EQ(job.path.parent_path(), env.data() / "inbox");
  EXPECT_EQ(job.path.extension(), ".quick");
  EXPECT_EQ(testsupport::read_file(job.path), bytes);
  EXPECT_TRUE(files_in(env.data() / "inbox", ".pdf").empty());  // the window never sees it
}

TEST(ReceiveJob, StoppingAgentAbortsAReceive) {
  testsupport::IsolatedEnv env;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  const util::UniqueFd end0(sv[0]), end1(sv[1]);
  ASSERT_TRUE(send_all(sv[1], "%PDF-1.4\n"));
  agent::StopFlags flags;
  std::thread aborter([&] {
    std::this_thread::sleep_for(200ms);
    flags.abort = true;
  });
  agent::ReceivedJob job = agent::receive_job(sv[0], "pdf", agent::IntakeLimits{}, flags);
  aborter.join();
  EXPECT_EQ(job.kind, agent::ReceivedJob::Kind::kFailed);
  EXPECT_TRUE(files_in(env.data() / "work").empty());
}

// A job the disk has no room for, over TCP as CUPS sends it: the sender
// fails (its send, or its wait for the close, meets a reset), so the queue
// sends the job again; nothing stays in work or inbox; the notice names the
// folder in the program's words, the system's text is logged.
TEST(ReceiveJob, FullDiskFailsTheSenderAndKeepsNothing) {
  struct Row {
    const char* name;
    size_t padding;     // the job's size, about
    bool filled_first;  // the disk has no room left before the job comes
  };
  const Row rows[] = {
      {"a job larger than the room", 8 << 20, false},
      {"a small job, sent whole before the write fails", 20 << 10, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::IsolatedEnv env;
    const fs::path work = env.data() / "work";
    testsupport::SmallDisk disk(work, 256);
    if (!disk.mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
    if (row.filled_first) {
      const util::UniqueFd filler(
          open((work / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      const std::string block(4096, 'f');
      while (write(filler.get(), block.data(), block.size()) > 0) {
      }
    }
    const util::UniqueFd listener = platform::listen_loopback(0);
    ASSERT_TRUE(listener);
    const uint16_t port = platform::bound_port(listener.get());
    bool all_sent = false;
    int end_error = 0;  // what the sender met waiting for the close
    std::thread sender([&] {
      util::UniqueFd fd(connect_to(port));
      if (!fd) return;
      all_sent = send_all(fd.get(), fake_pdf("big", row.padding));
      if (!all_sent) return;
      shutdown(fd.get(), SHUT_WR);
      char c;
      pollfd p{fd.get(), POLLIN, 0};
      if (poll(&p, 1, 10000) > 0 && recv(fd.get(), &c, 1, 0) < 0) end_error = errno;
    });
    util::UniqueFd conn = platform::accept_within(listener.get(), 5000ms);
    ASSERT_TRUE(conn);
    agent::StopFlags flags;
    const agent::ReceivedJob job =
        agent::receive_job(conn.get(), "pdf", agent::IntakeLimits{}, flags);
    conn.reset();
    sender.join();
    EXPECT_EQ(job.kind, agent::ReceivedJob::Kind::kFailed);
    EXPECT_EQ(job.message, "磁碟空間不足，無法寫入：" + work.string());
    EXPECT_TRUE(!all_sent || end_error == ECONNRESET) << end_error;
    if (row.filled_first) fs::remove(work / "filler");
    EXPECT_TRUE(files_in(work).empty());
    EXPECT_TRUE(files_in(env.data() / "inbox").empty());
    EXPECT_NE(log_text(env).find("(os error 28)"), std::string::npos);
  }
}

}  // namespace
