// The real --selftest run, as a user would start it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "support/commands.h"
#include "support/test_env.h"
#include "util/env.h"

namespace {

namespace fs = std::filesystem;

size_t count_entries(const fs::path& p) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(p, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

TEST(SelftestRun, PassesAndNeverTouchesTheUsersRealFolders) {
  testsupport::IsolatedEnv env;
  // As a user runs it: no ZEDID_HOME, so the real data folder would be the
  // decoy XDG one. The run must use only its own temporary folder.
  unsetenv("ZEDID_HOME");
  unsetenv("ZEDID_KEEP");
  util::reload_env();
  const size_t before = count_entries(env.root() / "home") +
                        count_entries(env.root() / "xdg-data") +
                        count_entries(env.root() / "xdg-config");
  std::string out;
  int code = testsupport::run_command({testsupport::exe_path().string(), "--selftest"}, &out);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find(" 項，全部通過\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("[X]"), std::string::npos) << out;
  const size_t after = count_entries(env.root() / "home") + count_entries(env.root() / "xdg-data") +
                       count_entries(env.root() / "xdg-config");
  EXPECT_EQ(before, after);
  // The temporary run folder is gone.
  for (const auto& e : fs::directory_iterator(env.root() / "tmp"))
    EXPECT_FALSE(e.path().filename().string().starts_with("zedid 自測")) << e.path();
}

}  // namespace
