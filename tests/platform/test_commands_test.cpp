// The tests' one way to run a tool (tests/support/commands.h): a tool that
// hangs is killed at its time-out and fails the test, and tesseract runs
// single-threaded whoever calls it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "support/commands.h"
#include "support/polling.h"
#include "support/test_env.h"

namespace {

using namespace std::chrono_literals;

TEST(TestCommands, AToolPastItsTimeOutIsKilledWithWhatItStarted) {
  testsupport::TempDir dir;
  const auto pidfile = dir.path() / "sleeper.pid";
  testsupport::CommandOptions options;
  options.timeout = 300ms;
  int code = 0;
  EXPECT_NONFATAL_FAILURE(
      code = testsupport::run_command(
          {"/bin/sh", "-c", "sleep 30 & echo $! > '" + pidfile.string() + "'; wait"}, nullptr,
          options),
      "/bin/sh did not end within");
  EXPECT_EQ(code, 124);
  const pid_t sleeper = std::stoi(testsupport::read_file(pidfile));
  EXPECT_TRUE(testsupport::wait_until([&] { return testsupport::process_ended(sleeper); }));
}

TEST(TestCommands, TesseractRunsOnOneThread) {
  // A stand-in named tesseract shows the environment it was given.
  testsupport::TempDir dir;
  const auto fake = dir.path() / "tesseract";
  testsupport::write_file(fake, "#!/bin/sh\nprintf %s \"$OMP_THREAD_LIMIT\"\n");
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  std::string out;
  ASSERT_EQ(testsupport::run_command({fake.string()}, &out), 0);
  EXPECT_EQ(out, "1");
  ASSERT_EQ(testsupport::run_command({fake.string()}, &out, {{"OMP_THREAD_LIMIT", "2"}}), 0);
  EXPECT_EQ(out, "2");
}

}  // namespace
