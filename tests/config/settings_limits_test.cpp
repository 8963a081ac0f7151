// Damaged settings files cost little: an over-long line is skipped like a
// bad line, a huge file is read only up to its limit, and a rewrite keeps
// the lines nobody could read.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

// An over-long line costs its own line only: the lines around it count, and
// a rewrite carries on the others (it cannot carry a line never held whole).
TEST_F(SettingsLimits, OverLongLinesAreSkipped) {
  const std::string long_rule = "rule=" + kLongLine;
  testsupport::write_file(file("config.txt"), long_rule + "\nafter=0\ndir=/d\n");
  AppConfig c = load_config([] { return false; });
  EXPECT_EQ(c.after, 0);
  EXPECT_EQ(c.dir, "/d");
  EXPECT_EQ(c.rule, default_app_config().rule);

  const std::string damaged = "19164\tc\xff\t/c\tR";
  testsupport::write_file(file("presets.txt"), "19163\ta\t/a\tR\n19165\tlong\t/l\t" + kLongLine +
                                                   "\n" + damaged + "\n19166\tb\t/b\tR");
  auto sets = load_quick_sets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[1].name, "b");
  save_quick_sets(sets);
  EXPECT_EQ(testsupport::read_file(file("presets.txt")),
            quick_sets_file_text(sets) + damaged + "\n");

  testsupport::write_file(file("recent.txt"),
                          "2026-01-02 03:04\t/o/" + kLongLine + "\n2026-01-02 03:03\t/o/b.pdf\n");
  ASSERT_EQ(load_recent_outputs().size(), 1u);
  add_recent_outputs({"/o/c.pdf"});
  ASSERT_EQ(load_recent_outputs().size(), 2u);
  EXPECT_LT(fs::file_size(file("recent.txt")), 200u);
}

// A runaway line of megabytes is passed over without being held, and
// reading stops at the last whole line within the size limit.
TEST_F(SettingsLimits, ReadingIsBoundedBySizeAndLine) {
  testsupport::write_file(file("presets.txt"), "19163\ta\t/a\tR\n" +
                                                   std::string(2 * kSettingsFileMaxBytes, 'y') +
                                                   "\n19166\tafter\t/c\tR\n");
  auto sets = load_quick_sets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[1].name, "after");

  const std::string line = "2026-01-02 03:03\t/o/" + std::string(1000, 'p') + "\n";
  std::string many;
  while (many.size() <= kSettingsFileMaxBytes) many += line;
  testsupport::write_file(file("recent.txt"), many);
  const std::string read = read_settings_text(file("recent.txt"));
  EXPECT_LE(read.size(), kSettingsFileMaxBytes);
  EXPECT_GT(read.size(), kSettingsFileMaxBytes - line.size());
  EXPECT_EQ(read.size() % line.size(), 0u);  // whole lines only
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
