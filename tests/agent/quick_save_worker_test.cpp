// The quick-save worker with fake children: what it makes of each kind of
// ending, the time limit, stopping, and orphaned claims.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <algorithm>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "agent/notices.h"
#include "agent/quick_save.h"
#include "agent_harness.h"
#include "support/polling.h"
#include "support/test_env.h"
#include "util/unique_fd.h"

namespace {

using namespace agenttest;
using agent::QuickSaveJob;
using agent::QuickSaveWorkers;

class QuickSaveWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agent::take_agent_notices();
    inbox_ = env_.data() / "inbox";
    fs::create_directories(inbox_);
    fs::create_directories(env_.data() / "work");
  }
  void TearDown() override { agent::take_agent_notices(); }

  // A fake "--quick" child: argv is <script> --quick <job> <result> [port].
  fs::path script(const std::string& body) {
    fs::path p = env_.root() / ("child" + std::to_string(scripts_++) + ".sh");
    testsupport::write_file(p, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }

  QuickSaveJob claimed_job(const std::string& stem = "job") {
    QuickSaveJob job;
    job.inbox_path = inbox_ / (stem + ".pdf");
    job.claimed_path = inbox_ / (stem + ".quick");
    testsupport::write_file(job.claimed_path, "%PDF-1.4 " + stem + " %%EOF");
    return job;
  }

  // Runs one job to its end and returns the notices it posted.
  std::vector<agent::AgentNotice> run_one(const fs::path& program, QuickSaveJob job,
                                          std::chrono::milliseconds limit = 10000ms) {
    agent::QuickSaveSettings settings{program, limit};
    agent::QuickSaveHooks hooks;
    hooks.open_window = [this] { ++windows_; };
    hooks.after_saved = [this](const fs::path& p) { saved_.push_back(p); };
    QuickSaveWorkers workers(settings, hooks);
    workers.start(std::move(job));
    EXPECT_TRUE(wait_until([&] { return workers.running() == 0; }, 15000ms));
    workers.stop(0ms);
    return agent::take_agent_notices();
  }

  testsupport::IsolatedEnv env_;
  fs::path inbox_;
  int scripts_ = 0;
  int windows_ = 0;
  std::vector<fs::path> saved_;
};

TEST_F(QuickSaveWorkerTest, FailedChildrenPutTheJobBack) {
  struct Row {
    const char* name;
    const char* body;
    std::string notice_body;
  };
  const Row rows[] = {
      // Without a readable result, how the child ended is the reason.
      {"killed", "kill -9 $$", "快存子程序被訊號 9（SIGKILL）結束"},
      {"ended without a result", "exit 1", "快存子程序結束碼 1"},
      {"two error prefixes", "printf 'E:E:abc' > \"$3\"; exit 1", "abc"},
      {"no prefix", "printf 'whatever' > \"$3\"; exit 1", "whatever"},
      {"a result, then a crash", "printf 'E:half' > \"$3\"; kill -9 $$",
       "half（快存子程序被訊號 9（SIGKILL）結束）"},
      {"not UTF-8", "printf 'E:\\377\\376' > \"$3\"; exit 1", "快存子程序結束碼 1"},
      {"not started", nullptr, "快存子程序無法啟動"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    windows_ = 0;
    QuickSaveJob job = claimed_job(row.name[0] == 'n' ? "n" : "job");
    fs::path program = row.body ? script(row.body) : env_.root() / "no-such-program";
    auto notices = run_one(program, job);
    EXPECT_TRUE(fs::exists(job.inbox_path));
    EXPECT_FALSE(fs::exists(job.claimed_path));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "快存失敗，改開輸出視窗");
    EXPECT_EQ(notices[0].body, row.notice_body);
    EXPECT_TRUE(notices[0].click_path.empty());
    EXPECT_EQ(windows_, 1);
    EXPECT_TRUE(files_in(env_.data() / "work").empty());  // the result file is gone
    fs::remove(job.inbox_path);
  }
}

// A child that crashes takes its own children (qpdf, here a sleep) and its
// working files with it.
TEST_F(QuickSaveWorkerTest, ACrashedChildLeavesNoProcessAndNoWorkFile) {
  fs::path pid_file = env_.root() / "grandchild.pid";
  fs::path program = script("sleep 300 & echo $! > '" + pid_file.string() +
                            "'; w=$(dirname \"$3\"); echo x > \"$w/1_$$_0.pdf\"; "
                            "echo y > \"$w/1_$$_1.tmp\"; kill -9 $$");
  auto notices = run_one(program, claimed_job());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].body, "快存子程序被訊號 9（SIGKILL）結束");
  pid_t grandchild = std::stoi(testsupport::read_file(pid_file));
  EXPECT_TRUE(wait_until([&] { return process_ended(grandchild); }, 2000ms));
  EXPECT_TRUE(files_in(env_.data() / "work").empty());
}

TEST_F(QuickSaveWorkerTest, ChildArgumentsAndSuccess) {
  // The child sees the claimed job, a result file in work and the set port.
  fs::path out = env_.root() / "saved" / "快存_未命名.pdf";
  fs::path args = env_.root() / "args.txt";
  fs::path program = script("echo \"$@\" > '" + args.string() + "'; rm \"$2\"; printf 'OK" +
                            out.string() + "' > \"$3\"");
  QuickSaveJob job = claimed_job();
  job.is_set = true;
  job.set_port = 19170;
  auto notices = run_one(program, job);
  std::string seen = testsupport::read_file(args);
  EXPECT_EQ(
      seen.rfind("--quick " + job.claimed_path.string() + " " + (env_.data() / "work").string(), 0),
      0u)
      << seen;
  EXPECT_NE(seen.find(".txt 19170"), std::string::npos) << seen;
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "已存成 PDF（點這裡跳到檔案位置）");
  EXPECT_EQ(notices[0].body, out.string());
  EXPECT_EQ(notices[0].click_path, out);
  EXPECT_EQ(saved_, std::vector<fs::path>{out});
  EXPECT_EQ(windows_, 0);
  EXPECT_FALSE(fs::exists(job.inbox_path));
  EXPECT_TRUE(files_in(env_.data() / "work").empty());
}

TEST_F(QuickSaveWorkerTest, ChildPastTheLimitIsKilled) {
  QuickSaveJob job = claimed_job();
  fs::path marker = env_.root() / "grandchild-alive";
  fs::path pid_file = env_.root() / "grandchild.pid";
  // The sleeping grandchild stands for qpdf under the child: the whole group goes.
  fs::path program = script("(sleep 3; touch '" + marker.string() + "') & echo $! > '" +
                            pid_file.string() + "'; sleep 30");
  auto started = std::chrono::steady_clock::now();
  auto notices = run_one(program, job, 500ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(fs::exists(job.inbox_path));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "快存失敗，改開輸出視窗");
  // Killed, the grandchild never writes its marker; spared, it would end
  // only after writing it.
  pid_t grandchild = std::stoi(testsupport::read_file(pid_file));
  ASSERT_TRUE(wait_until([&] { return process_ended(grandchild); }, 5000ms));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(QuickSaveWorkerTest, StopWaitsThenLeavesTheJobInTheInbox) {
  agent::QuickSaveSettings settings{script("sleep 30"), 600000ms};
  agent::QuickSaveHooks hooks;
  hooks.open_window = [this] { ++windows_; };
  QuickSaveWorkers workers(settings, hooks);
  QuickSaveJob job = claimed_job();
  workers.start(job);
  auto started = std::chrono::steady_clock::now();
  workers.stop(300ms);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  EXPECT_TRUE(fs::exists(job.inbox_path));
  EXPECT_FALSE(fs::exists(job.claimed_path));
  EXPECT_TRUE(agent::take_agent_notices().empty());  // closing is no failure to report
  EXPECT_EQ(windows_, 0);
  // A job arriving after the stop is not started: it waits in the inbox.
  QuickSaveJob late = claimed_job("late");
  workers.start(late);
  EXPECT_TRUE(fs::exists(late.inbox_path));
}

// A burst of jobs never runs more children than the bound, every job is
// saved, and the waiting ones start in the order they came: a job starts
// only behind the ones before it, save those still starting beside it.
TEST_F(QuickSaveWorkerTest, ABurstRunsAtMostTheBoundInArrivalOrder) {
  for (size_t bound : {size_t{1}, size_t{3}}) {
    SCOPED_TRACE(bound);
    const fs::path live = env_.root() / ("live" + std::to_string(bound));
    const fs::path starts = env_.root() / ("starts" + std::to_string(bound));
    const fs::path counts = env_.root() / ("counts" + std::to_string(bound));
    fs::create_directories(live);
    // Each child marks itself live, counts the live ones, works a moment.
    fs::path program = script("basename \"$2\" .quick >> '" + starts.string() + "'; touch '" +
                              live.string() + "'/$$; ls '" + live.string() + "' | wc -l >> '" +
                              counts.string() + "'; sleep 0.05; rm '" + live.string() +
                              "'/$$; rm \"$2\"; printf 'OK/saved' > \"$3\"");
    agent::QuickSaveSettings settings{program, 10000ms, bound};
    QuickSaveWorkers workers(settings, {});
    const int jobs = 8 * static_cast<int>(bound);
    for (int i = 0; i < jobs; ++i) workers.start(claimed_job("j" + std::to_string(100 + i)));
    ASSERT_TRUE(wait_until([&] { return workers.running() == 0; }));
    workers.stop(0ms);
    EXPECT_EQ(agent::take_agent_notices().size(), static_cast<size_t>(jobs));
    EXPECT_TRUE(files_in(inbox_).empty());

    std::istringstream count_lines(testsupport::read_file(counts));
    size_t most = 0;
    for (size_t n; count_lines >> n;) most = std::max(most, n);
    EXPECT_LE(most, bound);
    EXPECT_EQ(most, bound);  // the places are used

    std::vector<int> order;
    std::istringstream start_lines(testsupport::read_file(starts));
    for (std::string name; start_lines >> name;) order.push_back(std::stoi(name.substr(1)) - 100);
    ASSERT_EQ(order.size(), static_cast<size_t>(jobs));
    for (size_t k = 0; k < order.size(); ++k) {
      size_t earlier_still_to_come = 0;
      for (size_t later = k + 1; later < order.size(); ++later)
        earlier_still_to_come += order[later] < order[k];
      EXPECT_LT(earlier_still_to_come, bound) << "job " << order[k];
    }
  }
}

// Stopping puts the jobs still waiting for a place back into the inbox.
TEST_F(QuickSaveWorkerTest, StopReturnsTheWaitingJobs) {
  agent::QuickSaveSettings settings{script("sleep 30"), 600000ms, 1};
  QuickSaveWorkers workers(settings, {});
  std::vector<QuickSaveJob> jobs;
  for (int i = 0; i < 4; ++i) {
    jobs.push_back(claimed_job("w" + std::to_string(i)));
    workers.start(jobs.back());
  }
  EXPECT_EQ(workers.running(), 4u);
  workers.stop(0ms);
  for (const QuickSaveJob& job : jobs) {
    EXPECT_TRUE(fs::exists(job.inbox_path));
    EXPECT_FALSE(fs::exists(job.claimed_path));
  }
  EXPECT_EQ(workers.running(), 0u);
  EXPECT_TRUE(agent::take_agent_notices().empty());
}

TEST_F(QuickSaveWorkerTest, ClaimRenamesToQuick) {
  fs::path program = script("sleep 0.2; exit 1");
  agent::QuickSaveWorkers workers({program, 10000ms}, {});
  fs::path pdf = inbox_ / "a.pdf";
  testsupport::write_file(pdf, "%PDF-");
  workers.claim_and_start(pdf, false, 0);
  EXPECT_FALSE(fs::exists(pdf));
  EXPECT_TRUE(fs::exists(inbox_ / "a.quick"));
  EXPECT_TRUE(wait_until([&] { return workers.running() == 0; }));
  EXPECT_TRUE(fs::exists(pdf));
  // A job that vanished before the claim is left alone, unreported.
  workers.claim_and_start(inbox_ / "gone.pdf", false, 0);
  EXPECT_EQ(workers.running(), 0u);
}

TEST_F(QuickSaveWorkerTest, OrphanedClaimsReturnUnlessHeld) {
  fs::path orphan = inbox_ / "orphan.quick";
  fs::path held = inbox_ / "held.quick";
  testsupport::write_file(orphan, "%PDF-");
  testsupport::write_file(held, "%PDF-");
  testsupport::write_file(inbox_ / "other.pdf", "%PDF-");
  // A running child holds its claim.
  util::UniqueFd claim(open(held.c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = claim.get();
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  // flock is per open file description: the scan's own open must fail to lock
  // even in this process.
  EXPECT_EQ(agent::return_orphaned_quick_jobs(inbox_), 1u);
  claim.reset();
  EXPECT_TRUE(fs::exists(inbox_ / "orphan.pdf"));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(inbox_ / "other.pdf"));
}

}  // namespace
