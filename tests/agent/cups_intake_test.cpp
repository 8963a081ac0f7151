// The real sender: a CUPS queue whose device is the agent's loopback port.
// CUPS's socket backend runs as the "lp" user, so this also shows that the
// peer check lets CUPS in.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_harness.h"
#include "support/polling.h"
#include "support/private_cupsd.h"
#include "support/test_env.h"

namespace {

using namespace agenttest;

TEST(CupsIntake, RawQueueJobArrivesByteIdentical) {
  testsupport::IsolatedEnv env;
  testsupport::PrivateCupsd& cupsd = testsupport::shared_cupsd();
  if (!cupsd.available()) GTEST_SKIP() << cupsd.why_not();
  uint16_t base = pick_port_base();
  ASSERT_NE(base, 0);
  RunningAgent agent(base);
  ASSERT_TRUE(wait_until([&] { return listening_on(base); }));

  std::string queue = "Quorvel_test_" + std::to_string(base);
  std::string out;
  ASSERT_EQ(
      cupsd.tool({"lpadmin", "-p", queue, "-E", "-v", "socket://127.0.0.1:" + std::to_string(base)},
                 &out),
      0)
      << out;
  fs::path doc = env.root() / "print me.pdf";
  std::string bytes = fake_pdf("through CUPS", 5000);
  testsupport::write_file(doc, bytes);
  ASSERT_EQ(cupsd.tool({"lp", "-d", queue, "-o", "raw", doc.string()}, &out), 0) << out;

  fs::path inbox = env.data() / "inbox";
  ASSERT_TRUE(wait_until([&] { return files_in(inbox, ".pdf").size() == 1; }, 20000ms))
      << log_text(env) << testsupport::read_file(cupsd.error_log());
  EXPECT_EQ(testsupport::read_file(files_in(inbox, ".pdf")[0]), bytes);
  EXPECT_EQ(log_text(env).find("拒絕"), std::string::npos);
}

}  // namespace
