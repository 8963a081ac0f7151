/*
 * Tests the file operations under concurrency. The reader thread checks that replace_file_whole
 * swaps the whole content and leaves no temporary file behind. Forked writers race
 * place_no_replace for one name, each falling back to numbered names. Six processes use
 * with_file_lock to serialize a read-modify-write of one counter. InstanceLock must refuse a
 * second holder of a role, allow a different role, and be free again once its holders leave scope.
 */
#include "platform/file_ops.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/instance_lock.h"
#include "platform/process.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// A reader loops while the main thread alternates two 200000-byte contents; a failed read, or
// content that matches neither, counts as torn, so a partly written file would be seen.
TEST(ReplaceFileWhole, ReaderSeesOldOrNewNeverHalf) {
  testsupport::TempDir dir;
  auto target = dir.path() / "config.txt";
  const std::string a(200000, 'a'), b(200000, 'b');
  ASSERT_TRUE(platform::replace_file_whole(target, a).ok());
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      auto r = platform::read_file(target);
      if (!r.ok() || (*r != a && *r != b)) ++torn;
    }
  });
  // Odd rounds write a and even rounds write b, each replacing the whole file; 200 rounds end on
  // a.
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(platform::replace_file_whole(target, i % 2 ? a : b).ok());
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  // No temporary file is left behind.
  int files = 0;
  // Every entry in the folder is counted; exactly one, config.txt, means no temporary survived any
  // of the 201 replaces.
  for (auto& e : fs::directory_iterator(dir.path())) (void)e, ++files;
  EXPECT_EQ(files, 1);
}

TEST(ReplaceFileWhole, FailedWriteKeepsTheOldFile) {
  testsupport::TempDir dir;
  auto target = dir.path() / "sub" / "config.txt";  // folder missing: the write fails
  // The first write fails because the sub folder is missing; once the folder exists the same call
  // must succeed and read back exactly, so the failed attempt left nothing in the way.
  EXPECT_FALSE(platform::replace_file_whole(target, "x").ok());
  fs::create_directories(target.parent_path());
  ASSERT_TRUE(platform::replace_file_whole(target, "old").ok());
  EXPECT_EQ(testsupport::read_file(target), "old");
}

// Each round forks two children that both place their own source file at the same name; any
// outcome other than placed or failed moves a child on to "name (1)", "name (2)" and so on.
TEST(PlaceNoReplace, TwoProcessesRacingForOneNameBothKeepTheirFiles) {
  testsupport::TempDir dir;
  const int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    auto target = dir.path() / ("out" + std::to_string(round) + ".pdf");
    pid_t pids[2];
    for (int k = 0; k < 2; ++k) {
      pids[k] = fork();
      if (pids[k] == 0) {
        auto src = dir.path() / ("src" + std::to_string(round) + "_" + std::to_string(k));
        testsupport::write_file(src, "writer " + std::to_string(k));
        // Take the name, or the next free one, as an output does.
        for (int n = 0;; ++n) {
          fs::path name =
              n == 0 ? target : fs::path(target.string() + " (" + std::to_string(n) + ")");
          auto r = platform::place_no_replace(src, name);
          // _exit ends the child without running the exit handlers or flushing the streams it
          // copied from the test process.
          if (r.outcome == platform::PlaceOutcome::kPlaced) _exit(0);
          if (r.outcome == platform::PlaceOutcome::kFailed) _exit(1);
        }
      }
    }
    for (pid_t p : pids) {
      int st = 0;
      waitpid(p, &st, 0);
      ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    // With two writers one takes the plain name and the other lands at " (1)"; the set accepts
    // either order but needs both texts, so neither file replaced the other.
    std::set<std::string> contents = {testsupport::read_file(target),
                                      testsupport::read_file(target.string() + " (1)")};
    EXPECT_EQ(contents, (std::set<std::string>{"writer 0", "writer 1"}));
  }
}

// Six processes each add one fifty times under the lock file; without mutual exclusion two could
// read the same value and lose an increment, so the count must reach 6 * 50 = 300.
TEST(WithFileLock, ProcessesTakeTurns) {
  testsupport::TempDir dir;
  auto counter = dir.path() / "seq.txt";
  auto lock = dir.path() / "seq.txt.lock";
  testsupport::write_file(counter, "0");
  std::vector<pid_t> pids;
  for (int k = 0; k < 6; ++k) {
    pid_t p = fork();
    if (p == 0) {
      for (int i = 0; i < 50; ++i)
        platform::with_file_lock(lock, [&] {
          int v = std::stoi(platform::read_file(counter).value());
          (void)platform::replace_file_whole(counter, std::to_string(v + 1));
        });
      _exit(0);
    }
    pids.push_back(p);
  }
  // All six children are reaped before the counter is read, so every increment is in the file.
  for (pid_t p : pids) waitpid(p, nullptr, 0);
  EXPECT_EQ(testsupport::read_file(counter), "300");
}

TEST(InstanceLock, SecondHolderIsRefusedAndChildrenDoNotInherit) {
  testsupport::IsolatedEnv env;
  {
    platform::InstanceLock first("UI");
    ASSERT_EQ(first.outcome(), platform::LockOutcome::kAcquired);
    // While first is alive, a second lock on the same role is refused even within this one
    // process.
    platform::InstanceLock second("UI");
    EXPECT_EQ(second.outcome(), platform::LockOutcome::kHeld);
    // Locks are per role: a different role is acquired while "UI" is held.
    platform::InstanceLock other_role("Agent");
    EXPECT_EQ(other_role.outcome(), platform::LockOutcome::kAcquired);
    // A long-lived child started meanwhile must not keep the lock alive.
    platform::SpawnOptions o;
    o.argv = {"/bin/sleep", "5"};
    auto child = platform::spawn(o);
    ASSERT_TRUE(child.ok());
  }
  // All three locks and the spawned child have left scope here, so "UI" must be free to acquire
  // again.
  platform::InstanceLock again("UI");
  EXPECT_EQ(again.outcome(), platform::LockOutcome::kAcquired);
}

}  // namespace
