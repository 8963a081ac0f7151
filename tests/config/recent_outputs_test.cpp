/*
 * Tests recent.txt, the list of saved outputs. Each line is a 16-character "YYYY-MM-DD HH:MM"
 * stamp, a tab and a path, with the newest line first. add_recent_outputs puts a batch in front
 * and drops older lines with the same text. The file is kept to 50 lines, counting lines that
 * cannot be shown. remove_recent_output matches by path components, while clear_recent_outputs
 * deletes the file. Lines that cannot be read stay out of load_recent_outputs but survive each
 * rewrite.
 */
#include "config/recent_outputs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fork_helper.h"
#include "support/test_env.h"

namespace config {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> paths_of(const std::vector<RecentEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path);
  return out;
}

// The fixture gives each test a fresh IsolatedEnv, so recent.txt starts absent.
class RecentFile : public ::testing::Test {
 protected:
  fs::path file() const { return env_.data() / "recent.txt"; }
  testsupport::IsolatedEnv env_;
};

TEST_F(RecentFile, AddingPutsNewestFirstAndDropsOlderLinesOfTheSamePath) {
  add_recent_outputs({"/o/a.pdf"});
  add_recent_outputs({"/o/b.pdf"});
  add_recent_outputs({"/o/a.pdf"});
  EXPECT_EQ(paths_of(load_recent_outputs()), (std::vector<std::string>{"/o/a.pdf", "/o/b.pdf"}));

  // The last path of a batch comes first, and duplicates inside one batch are both kept. Only
  // older lines are dropped, and the whole batch shares one stamp, so entries 0 and 3 match.
  add_recent_outputs({"/o/c1.pdf", "/o/c2.pdf", "/o/c3.pdf", "/o/c3.pdf"});
  auto entries = load_recent_outputs();
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(paths_of(entries), (std::vector<std::string>{"/o/c3.pdf", "/o/c3.pdf", "/o/c2.pdf",
                                                         "/o/c1.pdf", "/o/a.pdf", "/o/b.pdf"}));
  EXPECT_EQ(entries[0].saved_at, entries[3].saved_at);
  ASSERT_EQ(entries[0].saved_at.size(), 16u);  // YYYY-MM-DD HH:MM
  EXPECT_EQ(entries[0].saved_at[4], '-');
  EXPECT_EQ(entries[0].saved_at[10], ' ');
  EXPECT_EQ(entries[0].saved_at[13], ':');
  EXPECT_EQ(testsupport::read_file(file()).back(), '\n');

  std::string before = testsupport::read_file(file());
  // An empty batch leaves the file byte for byte as it was.
  add_recent_outputs({});
  EXPECT_EQ(testsupport::read_file(file()), before);
}

// A bad byte hides its own line only, and the next save keeps it.
TEST_F(RecentFile, ABadByteCostsOneLineAndAddingKeepsIt) {
  const std::string damaged = "2026-01-02 03:04\t/o/\xe5\xa0.pdf";
  testsupport::write_file(
      file(), "2026-01-02 03:05\t/o/a.pdf\n" + damaged + "\n2026-01-02 03:03\t/o/b.pdf\n");
  EXPECT_EQ(paths_of(load_recent_outputs()), (std::vector<std::string>{"/o/a.pdf", "/o/b.pdf"}));
  // The damaged line is hidden from the list but written back unchanged by both adding and
  // removing.
  add_recent_outputs({"/o/c.pdf"});
  EXPECT_EQ(paths_of(load_recent_outputs()),
            (std::vector<std::string>{"/o/c.pdf", "/o/a.pdf", "/o/b.pdf"}));
  EXPECT_NE(testsupport::read_file(file()).find(damaged + "\n"), std::string::npos);
  remove_recent_output("/o/a.pdf");
  EXPECT_NE(testsupport::read_file(file()).find(damaged + "\n"), std::string::npos);
  EXPECT_EQ(paths_of(load_recent_outputs()), (std::vector<std::string>{"/o/c.pdf", "/o/b.pdf"}));
}

// Two existing lines plus 48 adds make exactly 50. A line with no tab is never shown, and tabs
// after the first belong to the path. Removing 47.pdf leaves 49 lines. Adding two makes 51, so the
// last line, /old/x.pdf, goes.
TEST_F(RecentFile, FiftyLinesAtMostAndHandMadeLinesSurvive) {
  testsupport::write_file(file(), "hand-made line\n2024-01-01 10:00\t/old/x.pdf\textra\n");
  for (int i = 0; i < 48; ++i) add_recent_outputs({"/o/" + std::to_string(i) + ".pdf"});
  std::string text = testsupport::read_file(file());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 50);
  EXPECT_NE(text.find("hand-made line\n"), std::string::npos);
  auto entries = load_recent_outputs();
  ASSERT_EQ(entries.size(), 49u);                       // the hand-made line is never shown
  EXPECT_EQ(entries.back().path, "/old/x.pdf\textra");  // later tabs belong to the path
  remove_recent_output("/o/47.pdf");
  EXPECT_NE(testsupport::read_file(file()).find("hand-made line\n"), std::string::npos);
  add_recent_outputs({"/o/new1.pdf", "/o/new2.pdf"});
  entries = load_recent_outputs();
  EXPECT_EQ(entries.front().path, "/o/new2.pdf");
  EXPECT_EQ(entries.back().path, "/o/0.pdf");  // the oldest line dropped out
  text = testsupport::read_file(file());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 50);
}

// Repeated slashes, "." and a trailing slash still match. Case, a backslash and ".." do not. Each
// add drops the older line of /x/a.pdf, so after any row the list holds that path once or not at
// all.
TEST_F(RecentFile, RemovingComparesAsPaths) {
  struct Row {
    const char* removed;
    bool matches;
  } rows[] = {
      {"/x/a.pdf", true},  {"/x//a.pdf", true},  {"/x/./a.pdf", true},     {"/x/a.pdf/", true},
      {"/x/A.pdf", false}, {"/x\\a.pdf", false}, {"/y/../x/a.pdf", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.removed);
    add_recent_outputs({"/x/a.pdf", "/keep.pdf"});
    remove_recent_output(r.removed);
    auto paths = paths_of(load_recent_outputs());
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/x/a.pdf"), r.matches ? 0 : 1);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/keep.pdf"), 1);
  }
}

// Adding compares raw text, so both spellings are kept. Removing compares paths, so one call
// removes both.
TEST_F(RecentFile, AddingComparesTextWhileRemovingComparesPaths) {
  add_recent_outputs({"/x//a.pdf"});
  add_recent_outputs({"/x/a.pdf"});
  EXPECT_EQ(load_recent_outputs().size(), 2u);
  remove_recent_output("/x/./a.pdf");
  EXPECT_TRUE(load_recent_outputs().empty());
}

// Removing the last entry leaves an empty file, and removing again is a no-op. Clearing deletes
// the list file, twice without harm, but never the listed output itself.
TEST_F(RecentFile, RemovingTheOnlyEntryAndClearing) {
  add_recent_outputs({"/o/a.pdf"});
  remove_recent_output("/o/a.pdf");
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_EQ(testsupport::read_file(file()), "");
  EXPECT_TRUE(load_recent_outputs().empty());
  remove_recent_output("/o/a.pdf");
  EXPECT_EQ(testsupport::read_file(file()), "");
  testsupport::write_file(env_.root() / "out.pdf", "x");
  add_recent_outputs({env_.root() / "out.pdf"});
  clear_recent_outputs();
  clear_recent_outputs();
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(fs::exists(env_.root() / "out.pdf"));
  EXPECT_TRUE(load_recent_outputs().empty());
}

// 8 processes × 5 adds make 40 lines, under the 50-line cap, so any update lost between processes
// shows as fewer entries.
TEST_F(RecentFile, ConcurrentAddersLoseNothing) {
  const int kProcesses = 8;
  const int kEach = 5;
  int failed = testsupport::run_in_processes(kProcesses, [](int p) {
    for (int i = 0; i < kEach; ++i)
      add_recent_outputs({"/p" + std::to_string(p) + "/" + std::to_string(i) + ".pdf"});
  });
  EXPECT_EQ(failed, 0);
  auto entries = load_recent_outputs();
  EXPECT_EQ(entries.size(), static_cast<size_t>(kProcesses * kEach));
}

}  // namespace
}  // namespace config
