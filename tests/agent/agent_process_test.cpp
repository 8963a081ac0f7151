// The agent process as a whole: one per data folder, the close command and
// SIGTERM, nothing inherited by its children, orphaned claims at start.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "agent_harness.h"
#include "platform/agent_control.h"
#include "platform/process.h"
#include "support/polling.h"
#include "support/test_env.h"

namespace {

using namespace agenttest;

class AgentProcessTest : public AgentTest {
 protected:
  // Hides the base start_agent: besides waiting for both ports to listen, it waits until
  // agent_running reports the agent.
  void start_agent() {
    AgentTest::start_agent();
    ASSERT_TRUE(wait_until([&] { return platform::agent_running(); }));
  }
  // Requires that agent_ was set by start_agent; returns the status, or a timed-out status after
  // limit.
  platform::ExitStatus wait_exit(std::chrono::milliseconds limit) {
    return agent_->child().wait_for(limit);
  }
};

TEST_F(AgentProcessTest, SecondAgentOfTheSameFolderLeavesAtOnce) {
  start_agent();
  // Shares the data folder but uses ports 10 higher, so the listening checks tell the two apart.
  // It must exit with code 0 within 5 s, the first keeps its port, and the start line is logged
  // only once.
  RunningAgent second(static_cast<uint16_t>(base_ + 10));
  platform::ExitStatus st = second.child().wait_for(5s);
  EXPECT_FALSE(st.timed_out);
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  EXPECT_TRUE(listening_on(base_));
  EXPECT_FALSE(listening_on(static_cast<uint16_t>(base_ + 10)));
  EXPECT_EQ(count_of(log_text(env_), "收件程式啟動"), 1u);
}

TEST_F(AgentProcessTest, CloseCommandEndsItAndFreesEveryPort) {
  start_agent();
  // A quick save first: its child must not keep a port or the lock.
  EXPECT_TRUE(send_job(base_ + 1, fake_pdf("quick")).closed_by_agent);
  // Either log line means the quick save ended, in success or in failure, before the close request
  // is sent.
  ASSERT_TRUE(wait_until(
      [&] {
        return log_text(env_).find("快存失敗") != std::string::npos ||
               log_text(env_).find("已存成 PDF") != std::string::npos;
      },
      30000ms));
  auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(platform::ask_agent_to_close());
  platform::ExitStatus st = wait_exit(5s);
  EXPECT_FALSE(st.timed_out);
  EXPECT_EQ(st.code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_FALSE(platform::agent_running());
  EXPECT_NE(log_text(env_).find("收件程式結束"), std::string::npos);

  // A new agent takes the lock and every port at once.
  agent_ = std::make_unique<RunningAgent>(base_);
  // The new agent must listen on both base ports within 2 s, which shows the old one released
  // them.
  EXPECT_TRUE(wait_until([&] { return listening_on(base_) && listening_on(base_ + 1); }, 2000ms));
  EXPECT_EQ(count_of(log_text(env_), "收件程式啟動"), 2u);
}

TEST_F(AgentProcessTest, SigtermEndsItCleanly) {
  start_agent();
  kill(agent_->pid(), SIGTERM);
  platform::ExitStatus st = wait_exit(5s);
  EXPECT_FALSE(st.timed_out);
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  EXPECT_NE(log_text(env_).find("收件程式結束"), std::string::npos);
}

TEST_F(AgentProcessTest, OrphanedClaimGoesBackToTheInboxAtStart) {
  fs::path inbox = env_.data() / "inbox";
  // A .quick file already in the inbox before start must be renamed back to .pdf by the agent's
  // start-up.
  testsupport::write_file(inbox / "1_2_3.quick", fake_pdf("orphan"));
  start_agent();
  EXPECT_TRUE(fs::exists(inbox / "1_2_3.pdf"));
  EXPECT_FALSE(fs::exists(inbox / "1_2_3.quick"));
}

}  // namespace
