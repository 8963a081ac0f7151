// The disk's room for print jobs: where taking jobs stops and starts again,
// what waiting jobs do to it, and how often that is said.
#include "agent/intake_room.h"

#include <string>
#include <vector>

#include "agent/notices.h"
#include "agent_harness.h"
#include "support/small_disk.h"

namespace {

using namespace agenttest;

constexpr uint64_t kMiB = 1 << 20;

TEST(IntakeRoom, StopsBelowOneLineStartsFromTheOtherAndSaysEachChangeOnce) {
  testsupport::IsolatedEnv env;
  agent::take_agent_notices();
  const fs::path work = env.data() / "work";
  fs::create_directories(work);
  testsupport::SmallDisk disk(work, 4 << 10);
  if (!disk.mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
  agent::RoomLimits limits;
  limits.stop_below = 1 * kMiB;
  limits.start_from = 2 * kMiB;
  agent::IntakeRoom room(work, limits);
  // The disk's 4 MB less the filler.
  auto fill = [&](uint64_t bytes) {
    testsupport::write_file(work / "filler", std::string(bytes, 'f'));
  };
  struct Step {
    const char* what;
    uint64_t filler;
    bool waiting_job;  // a job has bytes that wait for room
    bool open;
  };
  const Step steps[] = {
      {"empty", 0, false, true},
      {"1.5 MB free: above the line to stop", 5 * kMiB / 2, false, true},
      {"0.5 MB free: stops", 7 * kMiB / 2, false, false},
      {"1.5 MB free: not yet the line to start", 5 * kMiB / 2, false, false},
      {"3 MB free: starts", 1 * kMiB, false, true},
      {"a job waits for room: stops", 1 * kMiB, true, false},
      {"the job is written: starts", 1 * kMiB, false, true},
      {"0.5 MB free again: stops", 7 * kMiB / 2, false, false},
  };
  bool waiting = false;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    fill(step.filler);
    if (step.waiting_job && !waiting) room.job_waits();
    if (!step.waiting_job && waiting) room.job_written();
    waiting = step.waiting_job;
    EXPECT_EQ(room.open_for_jobs(), step.open);
    EXPECT_EQ(room.open_for_jobs(), step.open);  // asked again: nothing more said
  }
  const std::string log = log_text(env);
  EXPECT_EQ(count_of(log, "暫停收件"), 3u) << log;
  EXPECT_EQ(count_of(log, "恢復收件"), 2u) << log;
  // Three stops within a minute: the user is told once.
  const std::vector<agent::AgentNotice> notices = agent::take_agent_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "收件暫停");
  EXPECT_EQ(notices[0].body, "磁碟空間不足，列印工作等待中：" + work.string());
}

TEST(IntakeRoom, MemoryForWaitingBytesIsBounded) {
  testsupport::IsolatedEnv env;
  agent::RoomLimits limits;
  limits.memory = 100;
  agent::IntakeRoom room(env.data(), limits);
  EXPECT_TRUE(room.memory_for(100));
  room.take_memory(60);
  EXPECT_TRUE(room.memory_for(40));
  EXPECT_FALSE(room.memory_for(41));
  room.take_memory(60);  // received bytes are always kept
  EXPECT_EQ(room.memory_peak(), 120u);
  room.give_back_memory(120);
  EXPECT_TRUE(room.memory_for(100));
}

}  // namespace
