// Print jobs sent through CUPS while the data folder's disk is full. CUPS's
// socket backend counts a job done once it has written it into the socket,
// so the agent must not take a job it cannot keep: its ports stay closed,
// CUPS keeps the jobs queued and tries again, and once there is room every
// job arrives, exactly once, whatever its size.
#include <map>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "support/private_cupsd.h"
#include "support/small_disk.h"

namespace {

using namespace agenttest;

// The marker line of each job in the inbox, counted.
std::map<std::string, int> arrived_markers(const fs::path& inbox) {
  std::map<std::string, int> seen;
  for (const fs::path& f : files_in(inbox, ".pdf")) {
    const std::string text = testsupport::read_file(f);
    const size_t from = text.find("% ") + 2;
    seen[text.substr(from, text.find('\n', from) - from)]++;
  }
  return seen;
}

TEST(CupsIntake, JobsPrintedOnAFullDiskArriveOnceWhenThereIsRoom) {
  testsupport::IsolatedEnv env;
  testsupport::PrivateCupsd& cupsd = testsupport::shared_cupsd();
  if (!cupsd.available()) GTEST_SKIP() << cupsd.why_not();
  // The whole data folder, 40 MB: room for every job below and the agent's
  // 16 MB besides once the filler goes.
  testsupport::SmallDisk disk(env.data(), 40 << 10);
  if (!disk.mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
  const uint16_t base = pick_port_base();
  ASSERT_NE(base, 0);
  RunningAgent agent(base);
  ASSERT_TRUE(wait_until([&] { return listening_on(base); }));

  // Several printers on the one port, as a user's queues are, each with
  // the error policy the installed queues have.
  std::vector<std::string> queues;
  for (int q = 0; q < 3; ++q) {
    queues.push_back("Quorvel_full_" + std::to_string(base) + "_" + std::to_string(q));
    std::string out;
    ASSERT_EQ(cupsd.tool({"lpadmin", "-p", queues.back(), "-E", "-v",
                          "socket://127.0.0.1:" + std::to_string(base) + "/?snmp=false", "-o",
                          "printer-error-policy=retry-current-job"},
                         &out),
              0)
        << out;
  }

  const fs::path filler = env.data() / "filler";
  testsupport::fill_up(filler);
  ASSERT_TRUE(wait_until([&] { return !listening_on(base); }, 10000ms));

  // Twenty one-page jobs, and larger ones up to 8 MB.
  std::vector<std::pair<std::string, size_t>> jobs;
  for (int i = 0; i < 20; ++i) jobs.push_back({"page " + std::to_string(i), 2000});
  for (int mb : {2, 4, 8}) jobs.push_back({std::to_string(mb) + " MB", size_t(mb) << 20});
  const fs::path sources = env.root() / "sources";
  fs::create_directories(sources);
  std::map<std::string, std::string> sent;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const std::string bytes = fake_pdf(jobs[i].first, jobs[i].second);
    sent[jobs[i].first] = bytes;
    const fs::path doc = sources / (std::to_string(i) + ".pdf");
    testsupport::write_file(doc, bytes);
    std::string out;
    ASSERT_EQ(cupsd.tool({"lp", "-d", queues[i % queues.size()], "-o", "raw", doc.string()}, &out),
              0)
        << out;
  }
  // CUPS has tried and was refused (its backend warns, and waits to try
  // again): the jobs wait in its queues.
  ASSERT_TRUE(wait_until(
      [&] {
        const std::string log = testsupport::read_file(cupsd.error_log());
        for (size_t at = log.find("\nW ["); at != std::string::npos; at = log.find("\nW [", at + 1))
          if (log.compare(log.find(']', at) + 1, 6, " [Job ") == 0) return true;
        return false;
      },
      20000ms))
      << testsupport::read_file(cupsd.error_log());
  EXPECT_TRUE(files_in(env.data() / "inbox", ".pdf").empty());

  fs::remove(filler);
  const fs::path inbox = env.data() / "inbox";
  const bool all_in = wait_until([&] { return arrived_markers(inbox).size() == jobs.size(); });
  // Every CUPS job done: a job sent twice would be in by now.
  std::string out;
  EXPECT_TRUE(wait_until([&] {
    cupsd.tool({"lpstat", "-o"}, &out);
    return out.empty();
  })) << out;
  const std::map<std::string, int> arrived = arrived_markers(inbox);
  EXPECT_TRUE(all_in) << arrived.size() << " of " << jobs.size() << " arrived\n"
                      << log_text(env) << testsupport::read_file(cupsd.error_log());
  for (const auto& [marker, bytes] : sent) {
    SCOPED_TRACE(marker);
    EXPECT_EQ(arrived.count(marker) ? arrived.at(marker) : 0, 1);
  }
  for (const fs::path& f : files_in(inbox, ".pdf")) {
    const std::string text = testsupport::read_file(f);
    const size_t from = text.find("% ") + 2;
    EXPECT_EQ(text, sent[text.substr(from, text.find('\n', from) - from)]);
  }
  const std::string log = log_text(env);
  EXPECT_LE(count_of(log, "暫停收件"), 1u) << log;
  EXPECT_EQ(log.find("收件失敗"), std::string::npos) << log;
  for (const std::string& q : queues) cupsd.tool({"lpadmin", "-x", q});
}

}  // namespace
