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
#include "agent/intake_room.h"
#include "agent/intake_workers.h"
#include "agent/job_return.h"
#include "agent/notices.h"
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

// The agent ends while a job still arrives: nothing of it is kept or held,
// and it is for the caller to give back.
TEST(ReceiveJob, StoppingAgentReturnsAJobStillArriving) {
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
  EXPECT_EQ(job.kind, agent::ReceivedJob::Kind::kReturned);
  EXPECT_FALSE(job.for_room);
  EXPECT_TRUE(files_in(env.data() / "work").empty());
}

// A job the disk has no room for, over TCP as CUPS sends it: nothing of it
// waits in memory. Its part file goes, the sender is read no further, and
// the give-back resets the connection, which a sender still writing sees.
TEST(ReceiveJob, FullDiskReturnsTheJobHoldingNothing) {
  struct Row {
    const char* name;
    size_t padding;     // the job's size, about
    bool filled_first;  // the disk has no room left before the job comes
  };
  const Row rows[] = {
      {"a job far larger than the room", 24 << 20, false},
      {"a small job, on a disk already full", 20 << 10, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::IsolatedEnv env;
    agent::take_agent_notices();
    testsupport::SmallDisk disk(env.data(), 256);
    if (!disk.mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
    const fs::path work = env.data() / "work";
    fs::create_directories(work);
    if (row.filled_first) testsupport::fill_up(work / "filler");
    const util::UniqueFd listener = platform::listen_loopback(0);
    ASSERT_TRUE(listener);
    const uint16_t port = platform::bound_port(listener.get());
    const std::string bytes = fake_pdf("big", row.padding);
    std::atomic<bool> all_sent{false}, reset_seen{false};
    std::thread sender([&] {
      util::UniqueFd fd(connect_to(port));
      if (!fd) return;
      if (!send_all(fd.get(), bytes)) {
        reset_seen = true;
        return;
      }
      all_sent = true;
      shutdown(fd.get(), SHUT_WR);
      char c;
      pollfd p{fd.get(), POLLIN, 0};
      if (poll(&p, 1, 20000) > 0 && recv(fd.get(), &c, 1, 0) < 0) reset_seen = true;
    });
    util::UniqueFd conn = platform::accept_within(listener.get(), 5000ms);
    ASSERT_TRUE(conn);
    agent::StopFlags flags;
    const agent::ReceivedJob job =
        agent::receive_job(conn.get(), "pdf", agent::IntakeLimits{}, flags);
    ASSERT_EQ(job.kind, agent::ReceivedJob::Kind::kReturned) << job.message;
    EXPECT_TRUE(job.for_room);
    if (!row.filled_first) EXPECT_LT(job.bytes, bytes.size());
    // A sender still writing is held back by its own buffers, not ours.
    if (!row.filled_first) EXPECT_FALSE(all_sent.load());
    agent::give_back(std::move(conn), job.path, std::nullopt, true, flags.abort);
    sender.join();
    EXPECT_TRUE(reset_seen.load());
    if (row.filled_first) fs::remove(work / "filler");
    EXPECT_TRUE(files_in(work).empty());
    EXPECT_TRUE(files_in(env.data() / "inbox").empty());
    // A job no print queue can send again is said lost, once.
    const std::vector<agent::AgentNotice> notices = agent::take_agent_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "收件失敗");
  }
}

}  // namespace
