#include "platform/agent_control.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "platform/run_dir.h"
#include "support/test_env.h"
#include "util/env.h"

namespace {

namespace fs = std::filesystem;

// Pumps the listener until a command arrives or the attempts run out.
std::optional<std::string> next_command(platform::ControlListener& listener) {
  for (int i = 0; i < 200; ++i) {
    if (auto c = listener.accept_command()) return c;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

TEST(AgentControl, RunningAndClose) {
  testsupport::IsolatedEnv env;
  EXPECT_FALSE(platform::agent_running());
  EXPECT_FALSE(platform::ask_agent_to_close());

  platform::ControlListener listener;
  ASSERT_TRUE(listener.open().ok());
  auto path = platform::agent_socket_path();
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(path->filename().string().rfind("Agent_", 0), 0u);
  struct stat st {};
  ASSERT_EQ(lstat(path->c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_TRUE(platform::agent_running());
  EXPECT_EQ(listener.accept_command(std::chrono::milliseconds(100)), std::nullopt);  // a bare probe
  EXPECT_TRUE(platform::ask_agent_to_close());
  EXPECT_EQ(next_command(listener), std::optional<std::string>("close"));

  listener.close();
  EXPECT_FALSE(fs::exists(*path));
  EXPECT_FALSE(platform::agent_running());
}

TEST(AgentControl, StaleSocketIsReplaced) {
  testsupport::IsolatedEnv env;
  {
    platform::ControlListener dead;
    ASSERT_TRUE(dead.open().ok());
    // A crashed agent leaves its socket file behind: simulate by leaking it.
    auto path = platform::agent_socket_path();
    fs::path keep = path->string() + ".keep";
    ASSERT_EQ(link(path->c_str(), keep.c_str()), 0);
    dead.close();
    ASSERT_EQ(rename(keep.c_str(), path->c_str()), 0);
  }
  EXPECT_FALSE(platform::agent_running());
  platform::ControlListener listener;
  ASSERT_TRUE(listener.open().ok());
  EXPECT_TRUE(platform::ask_agent_to_close());
  EXPECT_EQ(next_command(listener), std::optional<std::string>("close"));
}

// A data folder whose letters and digits are very long, in a run dir whose
// path is long too: the address still fits sun_path.
TEST(AgentControl, LongPaths) {
  testsupport::IsolatedEnv env;
  fs::path deep = env.root() / std::string(70, 'r');
  fs::create_directories(deep);
  fs::permissions(deep, fs::perms::owner_all);
  std::string home = (env.root() / std::string(120, 'h')).string();
  setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  setenv("ZEDID_HOME", home.c_str(), 1);
  util::reload_env();
  auto path = platform::agent_socket_path();
  ASSERT_TRUE(path.ok());
  EXPECT_GT(path->string().size(), sizeof(sockaddr_un::sun_path));
  platform::ControlListener listener;
  ASSERT_TRUE(listener.open().ok());
  EXPECT_TRUE(platform::agent_running());
  EXPECT_TRUE(platform::ask_agent_to_close());
  EXPECT_EQ(next_command(listener), std::optional<std::string>("close"));
}

// Two data folders with different letters do not see each other's agent.
TEST(AgentControl, OnePerDataFolder) {
  testsupport::IsolatedEnv env;
  platform::ControlListener listener;
  ASSERT_TRUE(listener.open().ok());
  EXPECT_TRUE(platform::agent_running());
  setenv("ZEDID_HOME", (env.root() / "other").c_str(), 1);
  util::reload_env();
  EXPECT_FALSE(platform::agent_running());
  // Same letters and digits, other punctuation: the same agent.
  std::string same = env.data().string();
  same.insert(same.size() - 2, "-");
  setenv("ZEDID_HOME", same.c_str(), 1);
  util::reload_env();
  EXPECT_TRUE(platform::agent_running());
}

}  // namespace

namespace {

// The agent's word that it waits for disk room: seen while it is set by a
// live process, gone once cleared or once its agent is gone.
TEST(AgentControl, IntakePauseIsSeenWhileItsAgentLives) {
  testsupport::IsolatedEnv env;
  EXPECT_FALSE(platform::agent_intake_paused());
  platform::mark_agent_intake_paused(true);
  EXPECT_TRUE(platform::agent_intake_paused());
  platform::mark_agent_intake_paused(false);
  EXPECT_FALSE(platform::agent_intake_paused());
  // Left by an agent that was killed: a pid that no longer runs.
  const fs::path marker = platform::agent_socket_path().value().replace_extension(".paused");
  testsupport::write_file(marker, "999999999");
  EXPECT_FALSE(platform::agent_intake_paused());
  fs::remove(marker);
}

}  // namespace
