// The intake's job-name look-up, with the scheduler's answer faked.
#include "agent/job_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "agent_harness.h"
#include "platform/cups_jobs.h"
#include "support/test_env.h"
#include "util/job_name_file.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the scheduler answers for a job of this name.
std::optional<platform::CupsSendingJob> named(std::optional<std::string> name) {
  if (!name) return std::nullopt;
  platform::CupsSendingJob job;
  job.id = 7;
  job.name = *name;
  return job;
}

TEST(JobNameLookup, NamesTheJobUnlessTheNameIsAPlaceholderOrLate) {
  testsupport::TempDir dir;
  struct Row {
    const char* name;
    std::optional<std::string> answer;
    std::string expected;  // the side file's text; empty: no side file
  };
  const Row rows[] = {
      {"lp -t", "第二份 報表", "第二份 報表"},
      {"blanks around", "  季報.pdf ", "季報.pdf"},
      {"CUPS's placeholder", "Untitled", ""},
      {"lp from stdin", "(stdin)", ""},
      {"blank", "   ", ""},
      {"no job", std::nullopt, ""},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path job = dir.path() / ("job" + std::to_string(++n) + ".pdf");
    agent::JobNameLookup lookup(4242, [&](uint16_t port, std::time_t) {
      EXPECT_EQ(port, 4242);
      return named(row.answer);
    });
    lookup.store_beside(job);
    EXPECT_EQ(fs::exists(util::job_name_path(job)), !row.expected.empty());
    EXPECT_EQ(util::read_job_name(job), row.expected);
  }
}

TEST(JobNameLookup, ASchedulerThatDoesNotAnswerHoldsNothingUp) {
  // The answer never comes while the intake waits: the job goes unnamed, and
  // the look-up's thread, answering later, touches nothing that is gone.
  auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto open = std::make_shared<bool>(false);
  {
    agent::JobNameLookup lookup(1, [gate, open](uint16_t, std::time_t) {
      std::unique_lock g(gate->first);
      gate->second.wait(g, [&] { return *open; });
      return named("late");
    });
    EXPECT_EQ(lookup.name(50ms), "");
  }
  {
    std::lock_guard g(gate->first);
    *open = true;
  }
  gate->second.notify_all();
}

// A port runs only so many look-ups at once: beyond them a job goes unnamed
// at once, without asking; a look-up that ends gives its place back.
TEST(JobNameLookup, APortRunsOnlyItsShareOfLookUps) {
  auto slots = std::make_shared<agent::LookupSlots>(2);
  auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto open = std::make_shared<bool>(false);
  auto asked = std::make_shared<std::atomic<int>>(0);
  auto held = [gate, open, asked](uint16_t, std::time_t) {
    ++*asked;
    std::unique_lock g(gate->first);
    gate->second.wait(g, [&] { return *open; });
    return named("held");
  };
  {
    agent::JobNameLookup first(1, held, slots), second(1, held, slots);
    agent::JobNameLookup third(1, held, slots);
    EXPECT_EQ(third.name(0ms), "");
    EXPECT_EQ(slots->in_use(), 2u);
    {
      std::lock_guard g(gate->first);
      *open = true;
    }
    gate->second.notify_all();
    EXPECT_EQ(first.name(10000ms), "held");
    EXPECT_EQ(second.name(10000ms), "held");
  }
  EXPECT_EQ(asked->load(), 2);
  EXPECT_EQ(slots->in_use(), 0u);
  agent::JobNameLookup again(
      1, [](uint16_t, std::time_t) { return named("again"); }, slots);
  EXPECT_EQ(again.name(10000ms), "again");
}

// A scheduler that accepts and never answers: the look-up ends by itself
// in its own time, its connection closed.
TEST(CupsSendingJob, ASilentSchedulerEndsTheLookUpInItsTime) {
  agenttest::SilentScheduler cups;
  ASSERT_TRUE(cups.ok());
  testsupport::ScopedEnv env;
  env.set("CUPS_SERVER", cups.address());
  std::optional<platform::CupsSendingJob> name = platform::CupsSendingJob{};
  auto started = std::chrono::steady_clock::now();
  // libcups reads CUPS_SERVER once per thread: a fresh one sees this server.
  std::thread([&] {
    name = agent::JobNameLookup::default_ask()(19161, std::time(nullptr));
  }).join();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(name, std::nullopt);
  EXPECT_GE(cups.connections(), 1u);
  EXPECT_LT(took, agent::JobNameLookup::kLimit + 1000ms);
}

TEST(JobNameFile, FollowsItsJobAndRefusesWhatIsNoName) {
  testsupport::TempDir dir;
  const fs::path job = dir.path() / "1_2_3.quick";
  ASSERT_TRUE(util::write_job_name(job, "報表"));
  EXPECT_EQ(util::job_name_path(job), dir.path() / "1_2_3.name");
  // Found again by the stem once the job is back to .pdf.
  EXPECT_EQ(util::received_job_title(dir.path() / "1_2_3.pdf", "PDF title"), "報表");
  EXPECT_FALSE(util::write_job_name(job, "again"));  // never over an existing one
  const fs::path moved = dir.path() / "elsewhere.pdf";
  util::move_job_name(job, moved);
  EXPECT_EQ(util::read_job_name(moved), "報表");
  util::remove_job_name(moved);
  EXPECT_EQ(util::received_job_title(moved, "PDF title"), "PDF title");
  testsupport::write_file(util::job_name_path(job), "bad\xff");
  EXPECT_EQ(util::read_job_name(job), "");
  // Only a regular file counts: a FIFO there must not hold the reader up.
  const fs::path fifo_job = dir.path() / "fifo.pdf";
  ASSERT_EQ(mkfifo(util::job_name_path(fifo_job).c_str(), 0600), 0);
  EXPECT_EQ(util::read_job_name(fifo_job), "");
}

TEST(CupsSendingJob, OnlyLoopbackSocketDevicesOfThePortMatch) {
  struct Row {
    const char* uri;
    bool matches;
  };
  const Row rows[] = {
      {"socket://127.0.0.1:19161", true},
      {"socket://localhost:19161", true},
      {"socket://127.0.0.1:19161?waiteof=false", true},
      {"socket://127.0.0.1:19162", false},
      {"socket://192.168.1.5:19161", false},
      {"ipp://127.0.0.1:19161/printers/x", false},
      {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.uri);
    EXPECT_EQ(platform::is_loopback_socket_device(row.uri, 19161), row.matches);
  }
}

}  // namespace
