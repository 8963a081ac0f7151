/*
 * Checks the cleanup of leftover work files whose names carry the pid of the process that made
 * them. work_file_owner takes that pid from a name of the form number_pid_number with exactly one
 * extension. remove_dead_work_files deletes regular files whose owner no longer runs or, when
 * given a pid, only that process's files, and returns how many it removed.
 */
#include "util/stale_work_files.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// The pid of a process that has ended and been reaped.
pid_t ended_pid() {
  // The child exits at once with _exit and waitpid reaps it, so the returned pid names an ended
  // process.
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST(StaleWorkFiles, OwnerOfAName) {
  struct Row {
    const char* name;
    std::optional<pid_t> owner;
  };
  // A name is not treated as a work file if it has no extension or two, a pid of zero, a pid that
  // is not a number or too large, a missing part, or a prefix.
  const Row rows[] = {
      {"1765700000000000000_4711_3.part", 4711},
      {"0_1_0.txt", 1},
      {"1_4711_3", std::nullopt},           // no extension
      {"1_4711_3.part.pdf", std::nullopt},  // two: a kept job
      {"incomplete-1_4711_3.pdf", std::nullopt},
      {"1_0_3.part", std::nullopt},  // pid 0
      {"1_x_3.part", std::nullopt},
      {"1_4711.part", std::nullopt},
      {"1_99999999999_3.part", std::nullopt},  // beyond any pid
      {"report.pdf", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(util::work_file_owner(r.name), r.owner) << r.name;
}

TEST(StaleWorkFiles, OnlyFilesOfEndedProcessesGo) {
  testsupport::TempDir dir;
  const fs::path d = dir.path();
  const pid_t dead = ended_pid();
  const std::string me = std::to_string(getpid());
  const std::string gone = std::to_string(dead);
  for (const std::string& name : std::vector<std::string>{
           "1_" + gone + "_0.part", "2_" + gone + "_1.pdf", "3_" + me + "_0.part", "4_1_0.part",
           "incomplete-5_" + gone + "_0.pdf", "notes.txt"})
    testsupport::write_file(d / name, "x");
  // A folder and a link also carry the dead pid, to show that only regular files are deleted.
  fs::create_directory(d / ("6_" + gone + "_0.dir"));
  fs::create_symlink("/etc/hostname", d / ("7_" + gone + "_0.lnk"));

  EXPECT_EQ(util::remove_dead_work_files(d), 2u);  // links and folders are never touched
  EXPECT_FALSE(fs::exists(d / ("1_" + gone + "_0.part")));
  EXPECT_FALSE(fs::exists(d / ("2_" + gone + "_1.pdf")));
  EXPECT_TRUE(fs::exists(d / ("3_" + me + "_0.part")));  // we run
  EXPECT_TRUE(fs::exists(d / "4_1_0.part"));             // init runs
  EXPECT_TRUE(fs::exists(d / ("incomplete-5_" + gone + "_0.pdf")));
  EXPECT_TRUE(fs::exists(d / "notes.txt"));
  EXPECT_TRUE(fs::is_directory(d / ("6_" + gone + "_0.dir")));
  EXPECT_TRUE(fs::exists("/etc/hostname"));

  // One named process only, whether it runs or not.
  EXPECT_EQ(util::remove_dead_work_files(d, getpid()), 1u);
  EXPECT_TRUE(fs::exists(d / "4_1_0.part"));
}

}  // namespace
