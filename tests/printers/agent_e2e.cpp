// End to end: the virtual printers installed by --admin-install on a private
// cupsd, printed into by lp, received by a running agent.
//
// The installed queues point at the fixed ports 19161 and 19162; a real agent
// may listen there, so the test agent runs shifted (ZEDID_PORT) to a free
// pair of ports and the two queues are pointed at it after installation.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "platform/process.h"
#include "support/commands.h"
#include "support/polling.h"
#include "support/ports.h"
#include "support/private_cupsd.h"
#include "support/test_env.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::files_in;
using testsupport::shared_cupsd;
using testsupport::wait_until;

// The agent on its ports from `base`, with no desktop to reach.
auto spawn_agent(uint16_t base) {
  platform::SpawnOptions o;
  o.argv = {testsupport::exe_path().string(), "--agent"};
  o.env_set = {{"ZEDID_NOUI", ""}, {"ZEDID_PORT", std::to_string(base)}};
  o.env_unset = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
  o.new_process_group = true;
  o.die_with_parent = true;
  return platform::spawn(o);
}

const char kPdf[] =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]>>endobj\n"
    "4 0 obj<</Title(e2e)>>endobj\n"
    "trailer<</Root 1 0 R/Info 4 0 R>>\n%%EOF\n";

TEST(PrintIntoAgent, JobsPrintedToTheQueuesArriveAtTheAgent) {
  if (!shared_cupsd().available()) GTEST_SKIP() << shared_cupsd().why_not();
  const uint16_t base = testsupport::free_port_block(2);
  ASSERT_NE(base, 0);
  testsupport::IsolatedEnv env;
  const fs::path saved = env.root() / "saved";
  fs::create_directories(saved);
  config::AppConfig cfg = config::load_config();
  cfg.dir = saved.string();
  config::save_config(cfg);

  ASSERT_EQ(testsupport::run_command({testsupport::exe_path().string(), "--admin-install",
                                      (env.root() / "r.txt").string()}),
            0);
  std::string out;
  for (auto [queue, port] : {std::pair<const char*, int>{"Quorvel_PDF", base},
                             std::pair<const char*, int>{"Quorvel_PDF-快存", base + 1}})
    ASSERT_EQ(
        shared_cupsd().tool(
            {"lpadmin", "-p", queue, "-v", "socket://127.0.0.1:" + std::to_string(port)}, &out),
        0)
        << out;
  const fs::path pdf = env.root() / "some.pdf";
  const fs::path text = env.root() / "note.txt";
  testsupport::write_file(pdf, kPdf);
  testsupport::write_file(text, "hello 你好\n");

  // Printed while the agent is down: the jobs wait in CUPS.
  ASSERT_EQ(shared_cupsd().tool({"lp", "-d", "Quorvel_PDF", pdf.string()}, &out), 0) << out;
  ASSERT_EQ(shared_cupsd().tool({"lp", "-d", "Quorvel_PDF", text.string()}, &out), 0) << out;
  ASSERT_EQ(shared_cupsd().tool({"lp", "-d", "Quorvel_PDF-快存", pdf.string()}, &out), 0) << out;
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(shared_cupsd().tool({"lpstat", "-o"}, &out), 0);
  EXPECT_NE(out.find("Quorvel_PDF-1"), std::string::npos) << out;

  auto agent = spawn_agent(base);
  ASSERT_TRUE(agent.ok());

  const fs::path inbox = env.data() / "inbox";
  // CUPS's socket backend retries a refused connection after 5, then 10, then
  // 15 s: on a loaded machine the agent may come up just after a retry.
  const bool arrived = wait_until(
      [&] { return files_in(inbox, ".pdf").size() >= 2 && !files_in(saved, ".pdf").empty(); },
      45000ms);
  const auto received = files_in(inbox, ".pdf");
  ASSERT_GE(received.size(), 2u) << testsupport::read_file(env.data() / "log.txt")
                                 << testsupport::read_file(shared_cupsd().error_log());
  // The PDF passes through byte for byte; the text file arrives as a PDF.
  int identical = 0, converted = 0;
  for (const auto& f : received) {
    const std::string got = testsupport::read_file(f);
    if (got == kPdf)
      ++identical;
    else if (got.rfind("%PDF-", 0) == 0 && got.find("%%EOF") != std::string::npos)
      ++converted;
  }
  EXPECT_EQ(identical, 1);
  EXPECT_EQ(converted, 1);
  EXPECT_TRUE(arrived) << "the quick-save printer's job was not saved\n"
                       << testsupport::read_file(env.data() / "log.txt");
}

// The agent dies while a job is on the wire: CUPS sends the job again once
// the agent is back, the half received never counts as a job, and the new
// agent clears the dead transfer's file.
TEST(PrintIntoAgent, AJobCutOffByADyingAgentIsDeliveredOnceAfterTheRestart) {
  if (!shared_cupsd().available()) GTEST_SKIP() << shared_cupsd().why_not();
  const uint16_t base = testsupport::free_port_block(2);
  ASSERT_NE(base, 0);
  testsupport::IsolatedEnv env;
  ASSERT_EQ(testsupport::run_command({testsupport::exe_path().string(), "--admin-install",
                                      (env.root() / "r.txt").string()}),
            0);
  std::string out;
  ASSERT_EQ(shared_cupsd().tool({"lpadmin", "-p", "Quorvel_PDF", "-v",
                                 "socket://127.0.0.1:" + std::to_string(base)},
                                &out),
            0)
      << out;

  auto start_agent = [&] {
    auto agent = spawn_agent(base);
    EXPECT_TRUE(agent.ok());
    return agent.ok() ? std::move(agent.value()) : platform::Child{};
  };
  const fs::path work = env.data() / "work";
  const fs::path inbox = env.data() / "inbox";
  platform::Child first = start_agent();
  ASSERT_TRUE(wait_until([&] { return !testsupport::loopback_port_free(base); }, 20000ms));

  // Large enough that it is still on the wire when the agent is stopped.
  std::string job = "%PDF-1.4\n% cut off\n";
  job += std::string(96u << 20, 'x');
  job += "\ntrailer\n%%EOF\n";
  const fs::path pdf = env.root() / "big.pdf";
  testsupport::write_file(pdf, job);
  int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  util::UniqueFd watch_owner(watch);
  fs::create_directories(work);
  ASSERT_GE(inotify_add_watch(watch, work.c_str(), IN_CREATE), 0);
  ASSERT_EQ(shared_cupsd().tool({"lp", "-d", "Quorvel_PDF", "-o", "raw", pdf.string()}, &out), 0)
      << out;

  // The moment the agent starts receiving, it is frozen and then killed.
  pollfd p{watch, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 30000), 1) << testsupport::read_file(shared_cupsd().error_log());
  kill(first.pid(), SIGSTOP);
  watch_owner.reset();
  const auto parts = files_in(work, ".part");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_LT(fs::file_size(parts[0]), job.size());
  first.kill_and_reap();
  EXPECT_TRUE(files_in(inbox, ".pdf").empty());

  platform::Child second = start_agent();
  // The socket backend waits 5, 10, 15 s between tries while nobody listens.
  ASSERT_TRUE(wait_until([&] { return files_in(inbox, ".pdf").size() == 1; }, 60000ms))
      << testsupport::read_file(env.data() / "log.txt")
      << testsupport::read_file(shared_cupsd().error_log());
  EXPECT_TRUE(testsupport::read_file(files_in(inbox, ".pdf")[0]) == job);
  EXPECT_FALSE(fs::exists(parts[0]));  // cleared when the new agent started
  // Exactly once: nothing more comes, and CUPS holds nothing back.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(files_in(inbox, ".pdf").size(), 1u);
  EXPECT_TRUE(files_in(work, ".part").empty());
  ASSERT_EQ(shared_cupsd().tool({"lpstat", "-o", "Quorvel_PDF"}, &out), 0);
  EXPECT_EQ(out, "");
}

}  // namespace
