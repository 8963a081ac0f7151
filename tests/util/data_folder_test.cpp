/*
 * Tests of the data folder and the work-file helpers beside it: where util::data_folder resolves
 * from ZEDID_HOME, how work file names are built, and which old files clean_old_files_in and
 * trim_incomplete_jobs remove. They also cover how copy_file_with_message treats missing sources
 * and self-copies, and when remove_orphan_job_names drops an inbox side file. Each test builds its
 * own IsolatedEnv. File ages are set by moving access and modification times back from one `now`
 * that is then passed to the function under test, so every age is measured against the same
 * instant.
 */
#include "util/data_folder.h"
#include "util/incomplete_jobs.h"
#include "util/job_name_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_env.h"
#include "util/env.h"

namespace {

using namespace std::chrono_literals;
using testsupport::IsolatedEnv;

TEST(DataFolder, CreatedPrivateWithParents) {
  IsolatedEnv env;
  // reload_env follows each setenv or unsetenv here so that data_folder resolves the value just
  // set; neither parent folder a nor b exists yet.
  setenv("ZEDID_HOME", (env.root() / "a" / "b" / "data").c_str(), 1);
  util::reload_env();
  auto [path, outcome] = util::data_folder();
  // A false outcome is what the test expects once the folder and its missing parents are made; the
  // same holds for the inbox subfolder below.
  EXPECT_FALSE(outcome);
  EXPECT_EQ(path, env.root() / "a" / "b" / "data");
  auto [inbox, inbox_outcome] = util::data_subfolder("inbox");
  EXPECT_FALSE(inbox_outcome);
  for (const auto& p : {path, inbox}) {
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // Only the permission bits are compared: both the data folder and inbox must be owner-only
    // (0700).
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
}

TEST(DataFolder, EmptyHomeMeansCurrentDirectory) {
  IsolatedEnv env;
  setenv("ZEDID_HOME", "", 1);
  util::reload_env();
  // An empty ZEDID_HOME gives an empty path, so work files go into a relative work folder under
  // the current directory.
  EXPECT_EQ(util::data_folder().path, util::fs::path(""));
  EXPECT_EQ(util::new_work_file_path("pdf").parent_path(), util::fs::path("work"));
  std::error_code ec;
  // That folder sits outside the IsolatedEnv root, so it is removed here; the error_code overload
  // keeps a missing folder from throwing.
  util::fs::remove_all("work", ec);
}

TEST(DataFolder, XdgDefaultWhenUnset) {
  IsolatedEnv env;
  unsetenv("ZEDID_HOME");
  util::reload_env();
  // With ZEDID_HOME unset, the folder is expected under the xdg-data folder inside the isolated
  // root.
  EXPECT_EQ(util::data_folder().path, env.root() / "xdg-data" / "QuorvelPDF");
}

TEST(WorkFiles, NamesAreUniqueAcrossThreads) {
  IsolatedEnv env;
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> names(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) names[t].push_back(util::new_work_file_path("tmp").filename());
    });
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (auto& v : names) all.insert(v.begin(), v.end());
  // 8 threads times 500 names is 4000, and the set only reaches 4000 if no name repeats within or
  // across threads.
  EXPECT_EQ(all.size(), 4000u);
  const std::string sample = *all.begin();
  // One name is enough to check that the pid appears between underscores and that the requested
  // extension follows a dot.
  EXPECT_NE(sample.find("_" + std::to_string(getpid()) + "_"), std::string::npos);
  EXPECT_TRUE(sample.ends_with(".tmp"));
}

TEST(WorkFiles, NameFormat) {
  // The three numbers are joined with underscores and the extension follows a dot:
  // (1772442303000000123, 4242, 0, "part") gives "1772442303000000123_4242_0.part".
  EXPECT_EQ(util::work_file_name(1772442303000000123ull, 4242, 0, "part"),
            "1772442303000000123_4242_0.part");
}

// One row of the clean-up table: the entry's age before `now`, whether it is a folder, and whether
// it must survive the clean-up.
struct CleanRow {
  const char* name;
  std::chrono::milliseconds age;  // negative: in the future
  bool is_folder;
  bool kept;
};

TEST(CleanOldWorkFiles, Table) {
  IsolatedEnv env;
  const auto now = std::chrono::system_clock::now();
  // Seven days is 604800000 ms, so the first two rows bracket that limit by half a second and by
  // one second. The incomplete- files bracket one day (86400000 ms) by a second either way, while
  // an old folder and a file dated in the future are both kept.
  const std::vector<CleanRow> rows = {
      {"seven days and half a second", 604800500ms, false, true},
      {"seven days and one second", 604801000ms, false, false},
      {"a month", 2592000000ms, false, false},
      {"fresh", 1000ms, false, true},
      {"future", -100000ms, false, true},
      {"old folder", 2592000000ms, true, true},
      {"incomplete-a_1_2.pdf", 86399000ms, false, true},
      {"incomplete-b_1_3.pdf", 86401000ms, false, false},
  };
  auto work = util::data_subfolder("work").path;
  auto set_age = [&](const util::fs::path& p, std::chrono::milliseconds age) {
    auto t = now - age;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    // The nanosecond count is split into seconds and remainder for both access and modification
    // time, e.g. 1700000000500000000 ns becomes {1700000000, 500000000}. AT_SYMLINK_NOFOLLOW sets
    // the times on the path itself.
    timespec ts[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
  };
  for (const auto& row : rows) {
    auto p = work / row.name;
    if (row.is_folder) {
      util::fs::create_directories(p);
      // Writing inner.txt changes the folder's modification time, so the folder is aged only
      // afterwards, at the end of the loop body.
      testsupport::write_file(p / "inner.txt", "x");
      set_age(p / "inner.txt", row.age);
    } else {
      testsupport::write_file(p, "x");
    }
    set_age(p, row.age);
  }
  // An old link to an old file outside: the link may go, its target stays.
  auto outside = env.root() / "outside.txt";
  testsupport::write_file(outside, "keep");
  set_age(outside, 2592000000ms);
  // The link's target lies outside work and is a month old; below, only the target's survival is
  // checked.
  util::fs::create_symlink(outside, work / "link");

  // The same `now` that aged the entries is passed in, so the half-second margin is not eaten by
  // time passing during the test.
  util::clean_old_files_in(work, now);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(util::fs::exists(work / row.name), row.kept);
  }
  // The old folder is kept, and its equally old inner file is left alone too.
  EXPECT_TRUE(util::fs::exists(work / "old folder" / "inner.txt"));
  EXPECT_TRUE(util::fs::exists(outside));
}

// Kept incomplete jobs share a total size; the oldest go first, and nothing
// else in work is touched.
TEST(TrimIncompleteJobs, OldestGoFirstUntilTheRestFits) {
  IsolatedEnv env;
  auto work = util::data_subfolder("work").path;
  const auto now = std::chrono::system_clock::now();
  auto write_aged = [&](const char* name, size_t size, std::chrono::seconds age) {
    testsupport::write_file(work / name, std::string(size, 'x'));
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>((now - age).time_since_epoch())
            .count();
    timespec ts[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, (work / name).c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
  };
  // Three 400-byte incomplete PDFs total 1200 bytes. The .part file and incomplete-x.txt are
  // larger and older, but the test expects them to be neither counted nor removed.
  write_aged("incomplete-old.pdf", 400, std::chrono::seconds(300));
  write_aged("incomplete-mid.pdf", 400, std::chrono::seconds(200));
  write_aged("incomplete-new.pdf", 400, std::chrono::seconds(100));
  write_aged("1_2_3.part", 5000, std::chrono::seconds(400));
  write_aged("incomplete-x.txt", 5000, std::chrono::seconds(400));

  // Dropping the oldest (300 s) leaves 800 bytes, which is within 1000, so one file goes; the
  // second call finds 800 fitting and removes none.
  EXPECT_EQ(util::trim_incomplete_jobs(work, 1000), 1u);
  EXPECT_FALSE(util::fs::exists(work / "incomplete-old.pdf"));
  EXPECT_TRUE(util::fs::exists(work / "incomplete-mid.pdf"));
  EXPECT_EQ(util::trim_incomplete_jobs(work, 1000), 0u);
  // One kept job larger than the whole allowance goes too.
  EXPECT_EQ(util::trim_incomplete_jobs(work, 300), 2u);
  // The 300-byte call first removed mid, leaving 400, still over the allowance, and then new, for
  // 2. The .part and .txt files remain.
  EXPECT_TRUE(util::fs::exists(work / "1_2_3.part"));
  EXPECT_TRUE(util::fs::exists(work / "incomplete-x.txt"));
}

TEST(CopyFileWithMessage, ReplacesMissingAndSelf) {
  IsolatedEnv env;
  auto a = env.root() / "a.txt", b = env.root() / "b.txt";
  testsupport::write_file(a, "new contents");
  testsupport::write_file(b, "old");
  // The result exposes ok() and, on failure, error().text; a plain copy replaces b's old contents.
  ASSERT_TRUE(util::copy_file_with_message(a, b).ok());
  EXPECT_EQ(testsupport::read_file(b), "new contents");

  auto missing = util::copy_file_with_message(env.root() / "nope", b);
  ASSERT_FALSE(missing.ok());
  // A missing source fails with text ending in the OS error number, where 2 is ENOENT on Linux.
  EXPECT_TRUE(missing.error().text.ends_with("(os error 2)")) << missing.error().text;

  // Copying a file onto itself must not truncate it.
  ASSERT_TRUE(util::copy_file_with_message(a, a).ok());
  EXPECT_EQ(testsupport::read_file(a), "new contents");
  // A symlink to a is another name for the same file, so copying through it must also leave a
  // intact.
  util::fs::create_symlink(a, env.root() / "alias");
  ASSERT_TRUE(util::copy_file_with_message(a, env.root() / "alias").ok());
  EXPECT_EQ(testsupport::read_file(a), "new contents");
}

}  // namespace

// A job's side file goes only once its job is gone from inbox and work and
// it is old enough not to belong to a job still arriving.
TEST(OrphanJobNames, OnlyOldSideFilesWithoutTheirJobGo) {
  IsolatedEnv env;
  const auto inbox = util::data_subfolder("inbox").path;
  const auto work = util::data_subfolder("work").path;
  const auto now = std::chrono::system_clock::now();
  auto write_aged = [&](const util::fs::path& p, std::chrono::seconds age) {
    testsupport::write_file(p, "報表");
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>((now - age).time_since_epoch())
            .count();
    timespec ts[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
  };
  // Each row writes an inbox .name side file of the given age, plus optionally the job file that
  // keeps it: an inbox .pdf or .quick, or a work .part. Rows 1_1_5 (60 s) and 1_1_6 (601 s) have
  // no job, so age alone decides, and the test expects 60 s kept and 601 s removed.
  struct Row {
    const char* stem;
    std::chrono::seconds age;
    const char* job;  // the job's file beside it, if any
    bool kept;
  } rows[] = {
      {"1_1_1", 3600s, nullptr, false},       // its job is gone
      {"1_1_2", 3600s, "inbox pdf", true},    // waiting for the window
      {"1_1_3", 3600s, "inbox quick", true},  // being quick-saved
      {"1_1_4", 3600s, "work part", true},    // still arriving
      {"1_1_5", 60s, nullptr, true},          // just written, its job on the way
      {"1_1_6", 601s, nullptr, false},
  };
  for (const Row& r : rows) {
    write_aged(inbox / (std::string(r.stem) + ".name"), r.age);
    if (!r.job) continue;
    const std::string job = r.job;
    if (job == "inbox pdf")
      testsupport::write_file(inbox / (std::string(r.stem) + ".pdf"), "%PDF-");
    if (job == "inbox quick")
      testsupport::write_file(inbox / (std::string(r.stem) + ".quick"), "%PDF-");
    if (job == "work part") testsupport::write_file(work / (std::string(r.stem) + ".part"), "%PD");
  }
  // Two names go, 1_1_1 (an hour old, no job) and 1_1_6, while the job files themselves stay.
  EXPECT_EQ(util::remove_orphan_job_names(inbox, work, now), 2u);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.stem);
    EXPECT_EQ(util::fs::exists(inbox / (std::string(r.stem) + ".name")), r.kept);
  }
  EXPECT_TRUE(util::fs::exists(inbox / "1_1_2.pdf"));
  EXPECT_TRUE(util::fs::exists(work / "1_1_4.part"));
}

namespace {

// Jobs go .pdf -> .quick -> .pdf (claimed, given back) while the clean-up
// runs: a job on the move is still there, and its name stays with it.
TEST(OrphanJobNames, JobsRenamedDuringTheCleanUpKeepTheirNames) {
  IsolatedEnv env;
  const auto inbox = util::data_subfolder("inbox").path;
  const auto work = util::data_subfolder("work").path;
  const auto now = std::chrono::system_clock::now();
  const auto old_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>((now - 3600s).time_since_epoch())
          .count();
  const timespec old[2] = {{old_ns / 1000000000, old_ns % 1000000000},
                           {old_ns / 1000000000, old_ns % 1000000000}};
  // Stems 0..199 have a .pdf job and the 20 after them only a .name. Every .name is dated an hour
  // back, so age never protects one.
  constexpr int kJobs = 200, kOrphans = 20;
  for (int i = 0; i < kJobs + kOrphans; ++i) {
    const std::string stem = "9_9_" + std::to_string(i);
    testsupport::write_file(inbox / (stem + ".name"), "名稱");
    ASSERT_EQ(utimensat(AT_FDCWD, (inbox / (stem + ".name")).c_str(), old, 0), 0);
    if (i < kJobs) testsupport::write_file(inbox / (stem + ".pdf"), "%PDF-");
  }
  std::atomic<bool> done{false};
  // The mover renames each job .pdf to .quick on even rounds and back on odd rounds until `done`,
  // for at most 400 rounds. The rename result is discarded.
  std::thread mover([&] {
    for (int round = 0; round < 400 && !done; ++round)
      for (int i = 0; i < kJobs; ++i) {
        const std::string stem = (inbox / ("9_9_" + std::to_string(i))).string();
        const bool to_quick = round % 2 == 0;
        (void)std::rename((stem + (to_quick ? ".pdf" : ".quick")).c_str(),
                          (stem + (to_quick ? ".quick" : ".pdf")).c_str());
      }
  });
  size_t removed = 0;
  // Forty passes run while jobs move. An orphan can be removed only once, so the total must be
  // exactly 20, and a job missed mid-rename would lose its .name.
  for (int pass = 0; pass < 40; ++pass) removed += util::remove_orphan_job_names(inbox, work, now);
  done = true;
  mover.join();
  EXPECT_EQ(removed, static_cast<size_t>(kOrphans));
  int named = 0;
  for (int i = 0; i < kJobs; ++i)
    named += util::fs::exists(inbox / ("9_9_" + std::to_string(i) + ".name")) ? 1 : 0;
  // All 200 job names must still exist after the moves.
  EXPECT_EQ(named, kJobs);
}

}  // namespace
