// One connection's receive, in-process with a shortened idle limit.
#include <sys/socket.h>

#include "agent/intake.h"
#include "agent_harness.h"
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

}  // namespace
