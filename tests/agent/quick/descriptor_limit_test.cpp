// A burst of senders on both ports of a real agent that may open only 256
// files, while the print scheduler accepts and never answers: every job
// arrives (the window's in the inbox, the quick-save printer's in the save
// folder) and no sender is taken for another user.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent_harness.h"
#include "support/polling.h"
#include "support/test_env.h"
#include "util/test_pdf_writer.h"

namespace {

using namespace agenttest;

TEST(DescriptorLimit, EveryJobArrivesBesideASilentScheduler) {
  testsupport::IsolatedEnv env;
  SilentScheduler cups;
  ASSERT_TRUE(cups.ok());
  const uint16_t base = pick_port_base();
  ASSERT_NE(base, 0);
  const fs::path saves = env.root() / "saves";
  testsupport::write_file(env.data() / "config.txt",
                          "dir=" + saves.string() + "\nrule={名稱}\nquick_show=0\n");
  RunningAgent agent(base, {{"CUPS_SERVER", cups.address()}}, true, 256);
  ASSERT_TRUE(agent.started());
  ASSERT_TRUE(wait_until([&] { return listening_on(base) && listening_on(base + 1); }));

  // A quarter of 2,000 jobs from 32 senders a port, as the limit is a
  // quarter of the usual 1,024.
  constexpr int kSendersPerPort = 8, kJobsPerPort = 250;
  std::atomic<int> next[2] = {0, 0};
  std::atomic<int> lost{0};
  std::vector<std::thread> senders;
  for (int p = 0; p < 2; ++p)
    for (int s = 0; s < kSendersPerPort; ++s)
      senders.emplace_back([&, p] {
        for (int i; (i = next[p]++) < kJobsPerPort;) {
          util::TestPdfDocument doc = util::numbered_test_pages(1, 200, 300);
          doc.title = (p == 0 ? "w" : "q") + std::to_string(i);
          SendOutcome out = send_job(static_cast<uint16_t>(base + p), util::write_test_pdf(doc));
          if (!out.all_sent || !out.closed_by_agent) ++lost;
        }
      });
  for (auto& t : senders) t.join();
  EXPECT_EQ(lost.load(), 0);

  const fs::path inbox = env.data() / "inbox";
  EXPECT_TRUE(wait_until([&] { return files_in(inbox, ".pdf").size() == kJobsPerPort; }))
      << files_in(inbox, ".pdf").size();
  EXPECT_TRUE(wait_until([&] { return files_in(saves, ".pdf").size() == kJobsPerPort; }, 120000ms))
      << files_in(saves, ".pdf").size();
  const std::string log = log_text(env);
  EXPECT_EQ(count_of(log, "收到 "), 2u * kJobsPerPort);
  EXPECT_EQ(count_of(log, "拒絕其他使用者"), 0u) << log;
  EXPECT_EQ(count_of(log, "收件失敗"), 0u) << log;
  EXPECT_EQ(count_of(log, "檔案描述元不足"), 0u) << log;
  // The names were asked for, of the scheduler that never answered.
  EXPECT_GT(cups.connections(), 0u);
}

}  // namespace
