/*
 * Tests mainentry::dispatch with spy handlers that record which mode ran and the arguments it was
 * handed, then return a chosen child code. A table checks the mode, the handed arguments and the
 * exit code for each argv, including spellings that must fall through to the window mode as file
 * names. A second test runs the real executable with --quick and a single argument and checks that
 * it exits 2 and leaves its data folder empty.
 */
#include "main/dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "support/commands.h"
#include "support/test_env.h"

namespace {

using mainentry::Args;

// Holds the most recent handler call; each call overwrites it.
struct Spy {
  std::string mode;
  Args args;
};

// Each handler returns 2 when given fewer than min_args arguments and child_code otherwise, so a
// row can tell an argument-count refusal from the child's own code.
mainentry::ModeHandlers spy_handlers(Spy& spy, int child_code) {
  mainentry::ModeHandlers h;
  auto rec = [&spy, child_code](const char* mode, int min_args) {
    return [&spy, mode, min_args, child_code](const Args& a) {
      // Recorded before the count check, so a refused call still shows its mode and arguments.
      spy = {mode, a};
      if (static_cast<int>(a.size()) < min_args) return 2;
      return child_code;
    };
  };
  // The agent handler returns nothing and records no arguments: "--agent x" hands over no
  // arguments.
  h.agent = [&spy] { spy = {"agent", {}}; };
  h.quick = rec("quick", 2);
  h.watchone = rec("watchone", 2);
  h.convert = rec("convert", 7);
  h.selftest = rec("selftest", 0);
  h.admin_install = rec("admin-install", 0);
  h.admin_remove = rec("admin-remove", 0);
  h.window = rec("window", 0);
  return h;
}

struct Row {
  const char* name;
  Args argv;
  int child_code;
  std::string mode;
  // Arguments the handler must receive; for admin modes this still includes the mode flag.
  Args handed;
  // Exit code dispatch must return; it differs from child_code where dispatch maps it, as 256 from
  // selftest becomes 1.
  int exit_code;
};

TEST(Dispatch, ModeTable) {
  const Args seven = {"1", "2", "3", "4", "5", "6", "7"};
  const Args six = {"1", "2", "3", "4", "5", "6"};
  auto with = [](std::string first, Args rest) {
    rest.insert(rest.begin(), first);
    return rest;
  };
  const std::vector<Row> rows = {
      {"no argument", {}, 0, "window", {}, 0},
      {"agent", {"--agent", "x"}, 0, "agent", {}, 0},
      {"capital letter is a file", {"--Agent"}, 0, "window", {"--Agent"}, 0},
      {"equals form is a file", {"--agent=1"}, 0, "window", {"--agent=1"}, 0},
      {"single dash is a file", {"-agent"}, 0, "window", {"-agent"}, 0},
      {"quick with one argument", {"--quick", "a"}, 0, "quick", {"a"}, 2},
      {"quick with two", {"--quick", "a", "b"}, 1, "quick", {"a", "b"}, 1},
      {"convert with six", with("--convert", six), 0, "convert", six, 2},
      {"convert with seven", with("--convert", seven), 0, "convert", seven, 0},
      {"watchone keeps all three",
       {"--watchone", "a", "b", "c"},
       0,
       "watchone",
       {"a", "b", "c"},
       0},
      {"selftest samples", {"--selftest", "s1", "s2"}, 0, "selftest", {"s1", "s2"}, 0},
      {"selftest failure count is 0 or 1", {"--selftest"}, 256, "selftest", {}, 1},
      {"admin install gets the whole list",
       {"--admin-install"},
       1,
       "admin-install",
       {"--admin-install"},
       1},
      {"admin remove",
       {"--admin-remove", "r.txt"},
       0,
       "admin-remove",
       {"--admin-remove", "r.txt"},
       0},
      {"window files", {"a.pdf", "--agent"}, 0, "window", {"a.pdf", "--agent"}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Spy spy;
    int code = mainentry::dispatch(row.argv, spy_handlers(spy, row.child_code));
    EXPECT_EQ(spy.mode, row.mode);
    EXPECT_EQ(spy.args, row.handed);
    EXPECT_EQ(code, row.exit_code);
  }
}

TEST(Dispatch, RealQuickWithOneArgumentExitsTwoAndWritesNothing) {
  testsupport::IsolatedEnv env;
  // Created beforehand so is_empty can check it; ZEDID_HOME points the run there, so emptiness
  // shows the refused quick run wrote nothing.
  std::filesystem::create_directories(env.data());
  int code = testsupport::run_command({testsupport::exe_path().string(), "--quick", "x"}, nullptr,
                                      {{"ZEDID_HOME", env.data().string()}});
  EXPECT_EQ(code, 2);
  EXPECT_TRUE(std::filesystem::is_empty(env.data()));
}

}  // namespace
