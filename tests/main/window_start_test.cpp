// The window mode's start-up without a window: options, the hand-over
// request file, the inbox clean-up, the title and the icon.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <utime.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "config/shared_types.h"
#include "main/window_start.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "support/commands.h"
#include "support/test_env.h"
#include "util/result.h"

namespace mainentry {
namespace {

namespace fs = std::filesystem;

TEST(WindowArgs, OptionTable) {
  const fs::path cwd = fs::current_path();
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::vector<fs::path> files;
    std::optional<std::string> shot;
    std::vector<std::pair<std::string, std::string>> sets;
  } rows[] = {
      {"two --shot, the last wins", {"--shot", "a.png", "--shot", "b.png"}, {}, "b.png", {}},
      {"--shot last clears it", {"--shot", "a.png", "--shot"}, {}, std::nullopt, {}},
      {"--shot with an empty path is present", {"--shot", ""}, {}, std::string(), {}},
      {"three --set",
       {"--set", "k=v", "--set", "word", "--set", "a=b=c"},
       {},
       std::nullopt,
       {{"k", "v"}, {"a", "b=c"}}},
      {"--show between files",
       {"/x/1.pdf", "--show", "/x/2.pdf"},
       {"/x/1.pdf", "/x/2.pdf"},
       std::nullopt,
       {}},
      {"--set last", {"/x/1.pdf", "--set"}, {"/x/1.pdf"}, std::nullopt, {}},
      {"option-like value taken as it stands", {"--shot", "--set"}, {}, "--set", {}},
      {"relative path made absolute", {"no/such.pdf"}, {cwd / "no/such.pdf"}, std::nullopt, {}},
      {"dot dropped, dot-dot kept", {"./a/../b.pdf"}, {cwd / "a/../b.pdf"}, std::nullopt, {}},
      {"empty argument", {""}, {fs::path()}, std::nullopt, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    config::StartRequest req = parse_window_args(r.args);
    EXPECT_EQ(req.files, r.files);
    EXPECT_EQ(req.shot, r.shot);
    EXPECT_EQ(req.sets, r.sets);
  }
}

TEST(RequestFile, TextFormat) {
  EXPECT_EQ(request_file_text({}), "");
  EXPECT_EQ(request_file_text({"/a/1.pdf", "/b/甲.pdf"}), "/a/1.pdf\n/b/甲.pdf");
  EXPECT_EQ(request_file_text({"/a/1.pdf", fs::path(), "/c"}), "/a/1.pdf\n\n/c");
  std::vector<fs::path> skipped;
  EXPECT_EQ(request_file_text({"/a/x\ny.pdf", "/a/ok.pdf", "/a/r\r.pdf"}, &skipped), "/a/ok.pdf");
  EXPECT_EQ(skipped.size(), 2u);
}

std::vector<fs::path> list(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  return out;
}

TEST(HandOver, SecondInstanceWritesOneRequestAndExitsZero) {
  testsupport::IsolatedEnv env;
  platform::InstanceLock first("UI");
  ASSERT_EQ(first.outcome(), platform::LockOutcome::kAcquired);

  const fs::path a = env.root() / "甲.pdf", b = env.root() / "b c.pdf";
  EXPECT_EQ(testsupport::run_command({testsupport::exe_path().string(), a.string(), "--set",
                                      "theme=0", "--shot", "x.png", b.string()}),
            0);
  auto reqs = list(env.data() / "inbox");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].extension(), ".req");
  EXPECT_EQ(testsupport::read_file(reqs[0]), a.string() + "\n" + b.string());
  for (const auto& w : list(env.data() / "work")) EXPECT_NE(w.extension(), ".tmp") << w;
  fs::remove(reqs[0]);

  EXPECT_EQ(testsupport::run_command({testsupport::exe_path().string()}), 0);
  reqs = list(env.data() / "inbox");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(testsupport::read_file(reqs[0]), "");
}

// A closing window gives up taking hand-overs: a start after that is the
// first window itself, and a request placed while the lock was still held
// gets a new window started for it (that window reads it).
TEST(HandOver, AClosingWindowLetsTheNextStartBeTheFirst) {
  testsupport::IsolatedEnv env;
  for (const bool request_waits : {false, true}) {
    SCOPED_TRACE(request_waits ? "a request came in while closing" : "no request");
    platform::InstanceLock closing("UI");
    ASSERT_EQ(closing.outcome(), platform::LockOutcome::kAcquired);
    if (request_waits) {
      const fs::path file = env.root() / "晚到.pdf";
      ASSERT_EQ(testsupport::run_command({testsupport::exe_path().string(), file.string()}), 0);
    }
    ASSERT_EQ(inbox_has_requests(env.data() / "inbox"), request_waits);
    int started = 0;
    EXPECT_EQ(give_up_hand_overs([&] { closing.release(); }, [&] { ++started; }), request_waits);
    EXPECT_EQ(started, request_waits ? 1 : 0);
    platform::InstanceLock next("UI");
    EXPECT_EQ(next.outcome(), platform::LockOutcome::kAcquired);
    for (const auto& r : list(env.data() / "inbox")) fs::remove(r);
  }
}

TEST(InboxCleanUp, OnlyExactConvFilesGo) {
  testsupport::TempDir dir;
  const fs::path in = dir.path();
  for (const char* n : {"x.conv", "x.CONV", ".conv", "x.conv.pdf", "y.pdf"})
    testsupport::write_file(in / n, "x");
  fs::create_directory(in / "d.conv");
  delete_inbox_conv_files(in);
  EXPECT_FALSE(fs::exists(in / "x.conv"));
  for (const char* n : {"x.CONV", ".conv", "x.conv.pdf", "y.pdf", "d.conv"})
    EXPECT_TRUE(fs::exists(in / n)) << n;
  delete_inbox_conv_files(in / "missing");  // no folder: nothing happens
}

TEST(WindowTitle, DateOfTheExecutableWithoutPadding) {
  testsupport::TempDir dir;
  fs::path exe = dir.path() / "copy";
  testsupport::write_file(exe, "x");
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 2;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  struct utimbuf times {};
  times.actime = times.modtime = std::mktime(&t);
  ASSERT_EQ(utime(exe.c_str(), &times), 0);
  EXPECT_EQ(window_title_for(exe), "Quorvel-PDF虛擬印表機　更新:2026-3-2");
  EXPECT_EQ(window_title_for(dir.path() / "missing"), "Quorvel-PDF虛擬印表機");
  EXPECT_EQ(window_title().rfind("Quorvel-PDF虛擬印表機　更新:", 0), 0u);
}

TEST(WindowIcon, SamplePixels) {
  const std::vector<uint8_t> px = render_window_icon();
  ASSERT_EQ(px.size(), size_t(kIconSize * kIconSize * 4));
  auto at = [&](int c, int r) {
    const uint8_t* p = &px[(size_t(r) * kIconSize + c) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  const std::vector<int> gold{212, 169, 74, 255}, dark{26, 26, 32, 255}, cream{251, 247, 238, 255},
      red{200, 50, 46, 255}, clear{0, 0, 0, 0};
  struct Row {
    int c, r;
    std::vector<int> rgba;
  } rows[] = {{0, 0, clear},  {1, 32, clear}, {32, 1, clear},
              {2, 32, gold},  {32, 2, gold},  {4, 4, {212, 169, 74, 47}},
              {32, 32, dark}, {47, 27, gold}, {32, 10, cream},
              {32, 40, red},  {32, 50, cream}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.c) + "," + std::to_string(row.r));
    EXPECT_EQ(at(row.c, row.r), row.rgba);
  }
}

}  // namespace
}  // namespace mainentry

namespace mainentry {
namespace {

// The descriptors a process holds that lead to a lock file.
std::vector<std::string> open_lock_files(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(it->path(), link_ec);
    if (!link_ec && target.extension() == ".lock") out.push_back(target.string());
  }
  return out;
}

// A child started while the window holds its lock must not keep the lock
// alive after the window is gone: a start at that moment would take the
// child for a running window and hand its files over to nobody. The child
// has let go of the lock by the time it is started (not only at its exec,
// which the kernel finishes after letting the parent go on), so the next
// start always finds the lock free. Rounds, because a child that let go only
// at its exec would still win most of them.
TEST(InstanceLockInheritance, ChildrenDoNotKeepTheLock) {
  testsupport::IsolatedEnv env;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    platform::Child sleeper;
    {
      platform::InstanceLock window("UI");
      ASSERT_EQ(window.outcome(), platform::LockOutcome::kAcquired);
      platform::SpawnOptions o;
      o.argv = {"sleep", "30"};
      auto child = platform::spawn(o);
      ASSERT_TRUE(child);
      sleeper = std::move(*child);
      EXPECT_EQ(open_lock_files(sleeper.pid()), std::vector<std::string>{});
      // While the window runs, a second start still finds it.
      platform::InstanceLock second("UI");
      EXPECT_EQ(second.outcome(), platform::LockOutcome::kHeld);
    }
    platform::InstanceLock next("UI");
    EXPECT_EQ(next.outcome(), platform::LockOutcome::kAcquired);
    sleeper.kill_and_reap();
  }
}

}  // namespace
}  // namespace mainentry
