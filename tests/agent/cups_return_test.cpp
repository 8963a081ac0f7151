// A job larger than the room left on the data folder's disk, printed
// through a real CUPS queue: the agent holds none of it. It goes back to
// CUPS (sent again by CUPS itself, or asked for again once CUPS has called
// it done), so whatever ends the agent, the job arrives once, byte for byte,
// when there is room; the agent ends at once; no notice says it failed.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent_harness.h"
#include "support/private_cupsd.h"
#include "support/small_disk.h"
#include "util/job_name_file.h"

namespace {

using namespace agenttest;

constexpr int kMiB = 1 << 20;

// signal_number 0: the agent is not ended. job_bytes: the job's size, the
// disk having 17 MB free.
std::string print_big_job_then_end_agent(int signal_number, size_t job_bytes = 20 * kMiB) {
  testsupport::IsolatedEnv env;
  testsupport::PrivateCupsd& cupsd = testsupport::shared_cupsd();
  if (!cupsd.available()) {
    ADD_FAILURE() << "skipped: " << cupsd.why_not();
    return {};
  }
  testsupport::SmallDisk disk(env.data(), 40 << 10);
  if (!disk.mounted()) return "no file system of its own can be mounted here";
  const uint16_t base = pick_port_base();
  if (base == 0) {
    ADD_FAILURE() << "no free ports";
    return {};
  }
  auto agent = std::make_unique<RunningAgent>(base);
  if (!wait_until([&] { return listening_on(base); })) {
    ADD_FAILURE() << "the agent does not listen";
    return {};
  }
  const std::string queue = "Quorvel_back_" + std::to_string(base);
  std::string out;
  EXPECT_EQ(cupsd.tool({"lpadmin", "-p", queue, "-E", "-v",
                        "socket://127.0.0.1:" + std::to_string(base) + "/?snmp=false", "-o",
                        "printer-error-policy=retry-current-job"},
                       &out),
            0)
      << out;

  // 17 MB free: above the line where the ports close, so the job is taken.
  testsupport::write_file(env.data() / "filler", std::string(23 * kMiB, 'f'));
  EXPECT_TRUE(listening_on(base));
  const std::string bytes = fake_pdf("twenty", job_bytes);
  const fs::path doc = env.root() / "big.pdf";
  testsupport::write_file(doc, bytes);
  const std::string title = "二十 MB 的報告";
  EXPECT_EQ(cupsd.tool({"lp", "-d", queue, "-o", "raw", "-t", title, doc.string()}, &out), 0)
      << out;

  // It does not fit: the port closes and the job goes back.
  if (!wait_until([&] { return !listening_on(base); }, 30000ms)) {
    ADD_FAILURE() << log_text(env) << testsupport::read_file(cupsd.error_log());
    return {};
  }
  if (signal_number != 0) {
    const auto signalled = std::chrono::steady_clock::now();
    EXPECT_EQ(kill(agent->pid(), signal_number), 0);
    const platform::ExitStatus ended = agent->child().wait_for(10000ms);
    EXPECT_FALSE(ended.timed_out);
    if (signal_number == SIGTERM)
      EXPECT_LT(std::chrono::steady_clock::now() - signalled, 3000ms) << log_text(env);
  }

  // Room, and the agent again (at log-on, or from the window).
  fs::remove(env.data() / "filler");
  EXPECT_TRUE(disk.resize(128 << 10));
  if (signal_number != 0) agent = std::make_unique<RunningAgent>(base);
  const fs::path inbox = env.data() / "inbox";
  EXPECT_TRUE(wait_until([&] { return files_in(inbox, ".pdf").size() == 1; }, 45000ms))
      << log_text(env) << testsupport::read_file(cupsd.error_log());
  EXPECT_TRUE(wait_until([&] {
    cupsd.tool({"lpstat", "-o", queue}, &out);
    return out.empty();
  })) << out;
  // Nothing more can come once the agent has settled what it gave back
  // (its record gone) and CUPS holds no job: the job was sent once.
  EXPECT_TRUE(wait_until([&] { return files_in(env.data() / "work", ".job").empty(); }, 30000ms))
      << log_text(env);
  const std::vector<fs::path> arrived = files_in(inbox, ".pdf");
  EXPECT_EQ(arrived.size(), 1u) << log_text(env);
  if (arrived.size() != 1) return {};
  EXPECT_TRUE(testsupport::read_file(arrived[0]) == bytes);
  EXPECT_EQ(util::read_job_name(arrived[0]), title);
  const std::string log = log_text(env);
  EXPECT_EQ(log.find("收件失敗"), std::string::npos) << log;
  EXPECT_EQ(log.find("os error"), std::string::npos) << log;
  // It arrives: the only notice is the one that printing waits, naming the
  // data folder as the user knows it.
  for (size_t at = log.find("收件暫停 "); at != std::string::npos;
       at = log.find("收件暫停 ", at + 1))
    EXPECT_EQ(log.compare(at, log.find('\n', at) - at,
                          "收件暫停 磁碟空間不足，列印工作等待中：" + env.data().string()),
              0)
        << log;
  cupsd.tool({"lpadmin", "-x", queue});
  return log;
}

TEST(CupsReturn, AJobLargerThanTheRoomArrivesOnceAfterSigterm) {
  print_big_job_then_end_agent(SIGTERM);
}

TEST(CupsReturn, AJobLargerThanTheRoomArrivesOnceAfterSigkill) {
  print_big_job_then_end_agent(SIGKILL);
}

// Just over the room: the rest of it fits in the sockets' buffers, so CUPS's
// backend has written it all when the agent lets go, and CUPS calls it done.
// The agent asks for it again.
TEST(CupsReturn, AJobCupsCalledDoneIsAskedForAgainAndArrivesOnce) {
  const std::string log = print_big_job_then_end_agent(0, 17 * kMiB + (256 << 10));
  EXPECT_NE(log.find("已請列印系統再送一次"), std::string::npos) << log;
  EXPECT_NE(log.find("「二十 MB 的報告」已退回列印佇列，磁碟有空間時會再收到"), std::string::npos)
      << log;
}

}  // namespace
