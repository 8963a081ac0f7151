// Jobs given back to CUPS: which delivery is asked for again, which is
// CUPS's own resend, and what the next start does with the records a killed
// agent left. CUPS stands in as a script of job states.
#include "agent/job_return.h"

#include <cups/ipp.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "agent/notices.h"
#include "agent_harness.h"
#include "util/stale_work_files.h"

namespace {

using namespace agenttest;

struct FakeCups {
  std::vector<platform::CupsJobStatus> states;  // answered in turn, the last one for ever
  size_t asked = 0;
  bool restart_works = true;
  int restarts = 0;

  agent::ReturnHooks hooks() {
    agent::ReturnHooks h;
    h.status = [this](int) -> std::optional<platform::CupsJobStatus> {
      if (states.empty()) return std::nullopt;
      platform::CupsJobStatus s = states[std::min(asked, states.size() - 1)];
      ++asked;
      if (restarts > 0) s.state = IPP_JSTATE_PENDING;
      return s;
    };
    h.restart = [this](int, std::string* why) {
      if (!restart_works) *why = "no files";
      restarts += restart_works ? 1 : 0;
      return restart_works;
    };
    return h;
  }
};

TEST(JobReturn, OnlyTheDeliveryCupsCalledDoneIsAskedForAgain) {
  const std::time_t t0 = std::time(nullptr);
  using S = platform::CupsJobStatus;
  struct Row {
    const char* name;
    std::vector<S> states;
    bool restart_works;
    agent::ReturnOutcome expected;
    int restarts;
  };
  const Row rows[] = {
      {"the backend had written it all: completed",
       {{5, t0, 0}, {9, t0, t0}},
       true,
       agent::ReturnOutcome::kRestarted,
       1},
      {"the backend was still writing: CUPS sends it again",
       {{5, t0, 0}, {3, t0, 0}},
       true,
       agent::ReturnOutcome::kResentByCups,
       0},
      {"a later delivery already runs",
       {{5, t0 + 1, 0}},
       true,
       agent::ReturnOutcome::kResentByCups,
       0},
      {"sent again in the same second and arrived since",
       {{9, t0, t0 + 60}},
       true,
       agent::ReturnOutcome::kResentByCups,
       0},
      {"canceled by the user", {{7, t0, t0}}, true, agent::ReturnOutcome::kCanceled, 0},
      {"CUPS kept no document to print again",
       {{9, t0, t0}},
       false,
       agent::ReturnOutcome::kLost,
       0},
      {"no answer", {}, true, agent::ReturnOutcome::kUnsettled, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::IsolatedEnv env;
    FakeCups cups{row.states};
    cups.restart_works = row.restart_works;
    const agent::ReturnedJob job{12, t0, "報告", t0};
    const auto outcome =
        agent::take_back(job, std::chrono::steady_clock::now() + 500ms, cups.hooks());
    EXPECT_EQ(outcome, row.expected);
    EXPECT_EQ(cups.restarts, row.restarts);
  }
}

// What a killed agent left: each record is settled once and removed, and
// the user hears only of a job that is lost, by its name.
TEST(JobReturn, TheNextStartSettlesWhatAKilledAgentLeft) {
  testsupport::IsolatedEnv env;
  agent::take_agent_notices();
  const fs::path work = env.data() / "work";
  fs::create_directories(work);
  const std::time_t t0 = std::time(nullptr) - 30;
  // Named for the part file of a process long gone (pid 999999999).
  const fs::path record = agent::return_record_path(work / "1_999999999_3.part");
  EXPECT_EQ(record, work / "returned-1_999999999_3.job");
  ASSERT_TRUE(agent::write_return_record(record, agent::ReturnedJob{12, t0, "季報\n第二版", t0}));
  // The start's sweep of dead processes' files leaves it for what follows.
  util::remove_dead_work_files(work);
  EXPECT_TRUE(fs::exists(record));
  const std::optional<agent::ReturnedJob> read = agent::read_return_record(record);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->id, 12);
  EXPECT_EQ(read->processing_time, t0);
  EXPECT_EQ(read->returned_at, t0);
  EXPECT_EQ(read->name, "季報 第二版");

  FakeCups done{{{IPP_JSTATE_COMPLETED, t0, t0}}};
  agent::take_back_left_jobs(work, done.hooks());
  EXPECT_EQ(done.restarts, 1);
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(agent::take_agent_notices().empty());

  ASSERT_TRUE(agent::write_return_record(record, agent::ReturnedJob{12, t0, "季報", t0}));
  FakeCups refused{{{IPP_JSTATE_COMPLETED, t0, t0}}};
  refused.restart_works = false;
  agent::take_back_left_jobs(work, refused.hooks());
  EXPECT_FALSE(fs::exists(record));
  const std::vector<agent::AgentNotice> notices = agent::take_agent_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "收件失敗");
  EXPECT_EQ(notices[0].body.rfind("「季報」", 0), 0u) << notices[0].body;

  // CUPS away: the record stays for the next time.
  ASSERT_TRUE(agent::write_return_record(record, agent::ReturnedJob{12, t0, "季報", t0}));
  FakeCups away;
  agent::take_back_left_jobs(work, away.hooks());
  EXPECT_TRUE(fs::exists(record));
  EXPECT_TRUE(agent::take_agent_notices().empty());
}

}  // namespace
