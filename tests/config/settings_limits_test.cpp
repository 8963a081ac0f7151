// Damaged settings files cost little: an over-long line is skipped like a
// bad line, a huge file is read only up to its limit, and a rewrite keeps
// the lines nobody could read.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "config/quick_sets.h"
#include "config/recent_outputs.h"
#include "config/text_lines.h"
#include "support/test_env.h"

namespace config {
namespace {

namespace fs = std::filesystem;

const std::string kLongLine(kSettingsLineMaxBytes + 1, 'x');

class SettingsLimits : public ::testing::Test {
 protected:
  fs::path file(const char* name) const { return env_.data() / name; }
  testsupport::IsolatedEnv env_;
};

TEST_F(SettingsLimits, OverLongLinesAreSkippedAndKept) {
  const std::string long_rule = "rule=" + kLongLine;
  testsupport::write_file(file("config.txt"), long_rule + "\nafter=0\ndir=/d\n");
  AppConfig c = load_config([] { return false; });
  EXPECT_EQ(c.after, 0);
  EXPECT_EQ(c.dir, "/d");
  EXPECT_NE(c.rule, long_rule.substr(5));

  const std::string long_set = "19165\tlong\t/l\t" + kLongLine;
  testsupport::write_file(file("presets.txt"), "19163\ta\t/a\tR\n" + long_set + "\n");
  auto sets = load_quick_sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].name, "a");
  save_quick_sets(sets);
  EXPECT_EQ(testsupport::read_file(file("presets.txt")),
            quick_sets_file_text(sets) + long_set + "\n");

  const std::string long_recent = "2026-01-02 03:04\t/o/" + kLongLine;
  testsupport::write_file(file("recent.txt"), long_recent + "\n2026-01-02 03:03\t/o/b.pdf\n");
  ASSERT_EQ(load_recent_outputs().size(), 1u);
  add_recent_outputs({"/o/c.pdf"});
  ASSERT_EQ(load_recent_outputs().size(), 2u);
  EXPECT_NE(testsupport::read_file(file("recent.txt")).find(long_recent + "\n"), std::string::npos);
}

TEST_F(SettingsLimits, AFileBeyondItsLimitIsReadUpToItsLastWholeLine) {
  // The good lines come first; the rest is one runaway line past the limit.
  std::string text = "19163\ta\t/a\tR\n19164\tb\t/b\tR\n";
  text += std::string(kSettingsFileMaxBytes, 'y');
  text += "\n19166\tafter\t/c\tR\n";
  testsupport::write_file(file("presets.txt"), text);
  auto sets = load_quick_sets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[1].name, "b");

  const std::string read = read_settings_text(file("presets.txt"));
  EXPECT_EQ(read, "19163\ta\t/a\tR\n19164\tb\t/b\tR\n");
}

TEST_F(SettingsLimits, EntriesThatAreNoFilesReadAsEmpty) {
  fs::create_directories(env_.data());
  ASSERT_EQ(mkfifo(file("config.txt").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", file("recent.txt"));
  // Neither blocks nor grows: the FIFO has no writer, /dev/zero no end.
  AppConfig c = load_config([] { return false; });
  EXPECT_EQ(c.rule, default_app_config().rule);
  EXPECT_TRUE(load_recent_outputs().empty());
}

}  // namespace
}  // namespace config
