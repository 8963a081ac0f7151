/*
 * Tests how hidden temporaries are named and cleaned up. hidden_temporary_target builds a name
 * beside the target: a leading dot, the stem, the pid, a counter and ".tmp".
 * hidden_temporary_owner reads the pid back from such a name. remove_stale_temporaries is expected
 * to delete only hidden temporaries whose process has ended.
 */
#include "engine/saving/placement_temporaries.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

TEST(PlacementTemporaries, HiddenNamesAndTheirOwners) {
  // The extension is dropped: "報告.pdf" with pid 4711 and counter 3 becomes ".報告.4711.3.tmp".
  EXPECT_EQ(engine::hidden_temporary_target("/d/報告.pdf", 4711, 3), "/d/.報告.4711.3.tmp");
  EXPECT_EQ(engine::hidden_temporary_target("/d/report", 4711, 0), "/d/.report.4711.0.tmp");
  // A long name is cut at a character boundary to stay within 255 bytes.
  std::string long_stem;
  // 84 three-byte characters make a 252-byte stem. With the dot and ".4711.3.tmp" added, the name
  // would be 264 bytes, over the 255-byte limit.
  for (int i = 0; i < 84; ++i) long_stem += "報";
  fs::path cut = engine::hidden_temporary_target("/d/" + long_stem + ".pdf", 4711, 3);
  EXPECT_LE(cut.filename().native().size(), 255u);
  // The kept name must begin with the dot and 80 whole characters of the stem, which is 240 bytes.
  EXPECT_EQ(cut.filename().native().rfind("." + long_stem.substr(0, 3 * 80), 0), 0u);

  struct Row {
    const char* name;
    std::optional<pid_t> owner;
  };
  const Row rows[] = {
      {".報告.4711.3.tmp", 4711},        {".a.b.12.0.tmp", 12},
      {"報告.4711.3.tmp", std::nullopt}, {".報告.4711.tmp", std::nullopt},
      {".x.0.3.tmp", std::nullopt},      {".a.b.c.tmp", std::nullopt},
      {".bashrc", std::nullopt},
  };
  // Names without the leading dot, with only one number, with pid 0, or with a counter that is not
  // a number give no owner. ".a.b.12.0.tmp" shows that the stem may hold dots.
  for (const Row& r : rows) EXPECT_EQ(engine::hidden_temporary_owner(r.name), r.owner) << r.name;
}

TEST(PlacementTemporaries, OnlyLeftoversOfEndedProcessesGo) {
  testsupport::TempDir dir;
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  // The child exits at once and is reaped, so its pid belongs to no running process when the files
  // are written.
  waitpid(dead, nullptr, 0);
  const fs::path stale = dir.path() / (".a." + std::to_string(dead) + ".0.tmp");
  const fs::path live = dir.path() / (".a." + std::to_string(getpid()) + ".0.tmp");
  const fs::path own_file = dir.path() / ("a." + std::to_string(dead) + ".0.tmp");
  for (const auto& p : {stale, live, own_file}) testsupport::write_file(p, "half");
  // The return value counts removed files: only the stale one goes, since "live" carries this
  // process's pid.
  EXPECT_EQ(engine::remove_stale_temporaries(dir.path()), 1u);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(own_file));  // not ours to judge: not hidden
}

}  // namespace
