// The disk's room for print jobs: where taking jobs stops and starts again,
// what a job given back for room does to it, and how often that is said.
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
  std::vector<bool> pauses;  // what the window is told, change by change
  room.set_pause_hook([&](bool paused) { pauses.push_back(paused); });
  struct Step {
    const char* what;
    uint64_t filler;
    int returned_id;  // a job of 2.5 MB given back for room, by its CUPS id
    int arrived_id;   // a job that arrived whole
    bool open;
  };
  const Step steps[] = {
      {"empty", 0, 0, 0, true},
      {"1.5 MB free: above the line to stop", 5 * kMiB / 2, 0, 0, true},
      {"0.5 MB free: stops", 7 * kMiB / 2, 0, 0, false},
      {"1.5 MB free: not yet the line to start", 5 * kMiB / 2, 0, 0, false},
      {"3 MB free: starts", 1 * kMiB, 0, 0, true},
      {"a job did not fit: stops", 1 * kMiB, 7, 0, false},
      {"3 MB free: not room for that job and the margin", 1 * kMiB, 0, 0, false},
      {"another job arrives: that one still waits", 1 * kMiB, 0, 8, false},
      {"4 MB free: room for it", 0, 0, 0, true},
      {"it arrived; 0.5 MB free again: stops", 7 * kMiB / 2, 0, 7, false},
      {"3 MB free: starts, nothing waits", 1 * kMiB, 0, 0, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    fill(step.filler);
    if (step.returned_id) room.job_returned(step.returned_id, kMiB, 5 * kMiB / 2);
    if (step.arrived_id) room.job_arrived(step.arrived_id);
    EXPECT_EQ(room.open_for_jobs(), step.open);
    EXPECT_EQ(room.open_for_jobs(), step.open);  // asked again: nothing more said
  }
  EXPECT_EQ(pauses, (std::vector<bool>{true, false, true, false, true, false}));
  const std::string log = log_text(env);
  EXPECT_EQ(count_of(log, "暫停收件"), 3u) << log;
  EXPECT_EQ(count_of(log, "恢復收件"), 3u) << log;
  // Three stops within a minute: the user is told once, naming the data
  // folder as the user knows it.
  const std::vector<agent::AgentNotice> notices = agent::take_agent_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "收件暫停");
  EXPECT_EQ(notices[0].body, "磁碟空間不足，列印工作等待中：" + env.data().string());
}

}  // namespace
