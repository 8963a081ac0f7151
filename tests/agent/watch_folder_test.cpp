/*
 * Exercises the agent's watch folder at three levels: the name and folder rules, single passes of
 * agent::WatchFolder over a temporary folder, and the real --watchone child and a running agent.
 * The pass tests inject WatchHooks, so the settings, session state, notice sink, child program and
 * child time limit are all under test control, and each run_pass call is one scan of the input
 * folder. A file is converted only once two passes have seen it unchanged. It is then moved into a
 * 已轉檔 or 轉檔失敗 subfolder of the input folder. The agent tests share an isolated data folder and
 * check that a killed agent leaves no conversion process and no output behind.
 */
#include "agent/watch_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <future>
#include <initializer_list>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "agent_harness.h"
#include "config/app_config.h"
#include "platform/process.h"
#include "support/commands.h"
#include "support/polling.h"
#include "support/test_env.h"
#include "util/env.h"
#include "util/test_pdf_writer.h"
#include "util/unique_fd.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Rejected: office lock files (~$), hidden names, download and partial suffixes, archives and
// names with no extension. "g.PDF.part" is rejected too, so the last suffix is the one that
// counts.
TEST(WatchRules, CandidatesAndFolders) {
  for (const char* name : {"~$報告.docx", ".hidden.pdf", "a.tmp", "b.crdownload", "c.part",
                           "d.partial", "e.download", "f.zip", "g.PDF.part", "noext"})
    EXPECT_FALSE(agent::is_watch_candidate(name)) << name;
  // Accepted names are matched without regard to case, as "A.PDF" and "photo.Jfif" show, and
  // non-ASCII stems are allowed.
  for (const char* name :
       {"A.PDF", "報告.DOCX", "notes.txt", "photo.Jfif", "page.xhtml", "data.csv"})
    EXPECT_TRUE(agent::is_watch_candidate(name)) << name;

  // Only the input folder is created. The output folder "out" does not exist yet and still counts
  // as usable, while a missing input folder does not.
  testsupport::TempDir dir;
  const std::string in = (dir.path() / "in").string();
  fs::create_directories(in);
  struct Row {
    const char* name;
    std::string in, out;
    bool usable;
  };
  // Every spelling of the input folder is refused as output, even with doubled or trailing
  // slashes. Both paths must be absolute, and an empty output is refused.
  const Row rows[] = {
      {"fine", in, (dir.path() / "out").string(), true},
      {"same", in, in, false},
      {"same with doubled slashes", in, in.substr(0, in.rfind('/')) + "//in/", false},
      {"same with a trailing slash", in, in + "/", false},
      {"relative output", in, "out/pdf", false},
      {"relative input", "in", "/tmp/out", false},
      {"empty output", in, "", false},
      {"missing input", in + "-gone", "/tmp/out", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(agent::watch_folders_usable(row.in, row.out), row.usable);
  }
}

// Passes over a real folder with a fake --watchone child (a script that
// answers by the file name and counts its runs).
class WatchPasses : public ::testing::Test {
 protected:
  // The input folder's name holds a space and non-ASCII text, so the passes must quote paths
  // correctly when they hand them to the child.
  void SetUp() override {
    in_ = env_.root() / "監看 in";
    out_ = env_.root() / "out";
    fs::create_directories(in_);
    runs_ = env_.root() / "runs";
    const fs::path child = env_.root() / "bin" / "child";
    // The script appends its second argument (the source) to runs_ and writes its answer to the
    // file named by its third argument. Names holding "hang" sleep past child_limit, names holding
    // "bad" get the error answer "E:E:abc", and all others get "OK" followed by one fixed output
    // path.
    testsupport::write_file(child,
                            "#!/bin/sh\n"
                            "echo \"$2\" >> '" +
                                runs_.string() +
                                "'\n"
                                "case \"$2\" in\n"
                                "  *hang*) sleep 30;;\n"
                                "  *bad*) printf 'E:E:abc' > \"$3\";;\n"
                                "  *) printf 'OK%s' '" +
                                (out_ / "x.pdf").string() +
                                "' > \"$3\";;\n"
                                "esac\n");
    // Without execute permission the script could not be started as the child program.
    fs::permissions(child, fs::perms::owner_all);
    cfg_ = config::default_app_config();
    cfg_.watch_on = true;
    // The padding spaces make the pass trim the input path before it uses it.
    cfg_.watch_in = " " + in_.string() + " ";
    cfg_.watch_out = out_.string();
    // The hook returns the current cfg_, so a test can change the settings between passes and the
    // next pass sees the change.
    hooks_.load_config = [this] { return cfg_; };
    hooks_.session_active = [] { return true; };
    // Each notice is stored as "title|body|click target", so one string comparison checks all
    // three parts.
    hooks_.notice = [this](std::string_view title, std::string_view body, const fs::path& click) {
      notices_.push_back(std::string(title) + "|" + std::string(body) + "|" + click.string());
    };
    hooks_.program = child;
    // Two seconds is far below the hang case's 30-second sleep, so the limit must cut that child
    // off.
    hooks_.child_limit = 2s;
  }
  // The number of child runs is the number of lines the script has appended to runs_.
  int runs() {
    std::string text = testsupport::read_file(runs_);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  testsupport::IsolatedEnv env_;
  fs::path in_, out_, runs_;
  config::AppConfig cfg_;
  agent::WatchHooks hooks_;
  std::vector<std::string> notices_;
  // Never set to true here, so every pass runs to completion.
  std::atomic<bool> stop_{false};
};

TEST_F(WatchPasses, TakenOnTheSecondStablePassAndMovedAside) {
  agent::WatchFolder folder(hooks_);
  testsupport::write_file(in_ / "報告 一.txt", "x");
  testsupport::write_file(in_ / "f.zip", "x");
  testsupport::write_file(in_ / "~$y.docx", "x");
  testsupport::write_file(in_ / "sub" / "deep.pdf", "x");
  // A symlink with a candidate name, pointing at the zip. It is still in place at the end, so
  // symlinks are not taken.
  fs::create_symlink(in_ / "f.zip", in_ / "link.pdf");
  // The first pass only records what it sees. Nothing runs until a second pass finds the same file
  // unchanged.
  folder.run_pass(stop_);
  EXPECT_EQ(runs(), 0);  // first sight: only remembered
  // Created after the first pass, so late.pdf needs its own second sighting and waits one pass
  // longer.
  testsupport::write_file(in_ / "late.pdf", "x");
  folder.run_pass(stop_);
  EXPECT_EQ(runs(), 1);
  EXPECT_TRUE(fs::exists(in_ / "已轉檔" / "報告 一.txt"));
  EXPECT_TRUE(fs::exists(in_ / "late.pdf"));  // seen once so far
  // A success gives one notice whose body and click target are both the output path that the child
  // reported.
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0], "監看資料夾：已轉成 PDF（點這裡跳到檔案位置）|" +
                             (out_ / "x.pdf").string() + "|" + (out_ / "x.pdf").string());
  folder.run_pass(stop_);
  EXPECT_TRUE(fs::exists(in_ / "已轉檔" / "late.pdf"));
  // Left where they were: the rejected names, a file in a subfolder (subfolders are not scanned)
  // and the symlink.
  for (const char* left : {"f.zip", "~$y.docx", "sub/deep.pdf", "link.pdf"})
    EXPECT_TRUE(fs::exists(in_ / left)) << left;
  EXPECT_EQ(runs(), 2);

  // A second file of the same name gets " (2)" when moved aside.
  testsupport::write_file(in_ / "late.pdf", "again");
  // The rewritten late.pdf is a new file, so it takes two passes again. Its move then finds the
  // name taken and adds " (2)" before the extension.
  folder.run_pass(stop_);
  folder.run_pass(stop_);
  EXPECT_TRUE(fs::exists(in_ / "已轉檔" / "late (2).pdf"));
}

TEST_F(WatchPasses, AnOpenFileWaitsForItsHolder) {
  agent::WatchFolder folder(hooks_);
  testsupport::write_file(in_ / "held.pdf", "x");
  // A read-only descriptor is enough to count as a holder. The pass leaves the file alone however
  // many times it sees it unchanged.
  int fd = open((in_ / "held.pdf").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  util::UniqueFd holder(fd);
  folder.run_pass(stop_);
  folder.run_pass(stop_);
  folder.run_pass(stop_);
  EXPECT_EQ(runs(), 0);
  // The file has been stable for several passes already, so a single pass after the close converts
  // it.
  holder.reset();
  folder.run_pass(stop_);
  EXPECT_EQ(runs(), 1);
}

TEST_F(WatchPasses, FailuresHangsAndSourcesThatCannotMove) {
  agent::WatchFolder folder(hooks_);
  testsupport::write_file(in_ / "bad.txt", "x");
  testsupport::write_file(in_ / "hang.txt", "x");
  // "已轉檔" is a file: a converted source cannot be moved there.
  testsupport::write_file(in_ / "已轉檔", "in the way");
  testsupport::write_file(in_ / "ok.txt", "x");
  folder.run_pass(stop_);
  // The hang child must be stopped at the two-second limit, so the whole pass stays well under ten
  // seconds.
  const auto start = std::chrono::steady_clock::now();
  folder.run_pass(stop_);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // One run each for bad.txt, hang.txt and ok.txt. The failures are moved into 轉檔失敗 even though
  // 已轉檔 is blocked.
  EXPECT_EQ(runs(), 3);
  EXPECT_TRUE(fs::exists(in_ / "轉檔失敗" / "bad.txt"));
  EXPECT_TRUE(fs::exists(in_ / "轉檔失敗" / "hang.txt"));
  EXPECT_TRUE(fs::exists(in_ / "ok.txt"));
  std::string all;
  for (const auto& n : notices_) all += n + "\n";
  // A failure notice has an empty click target. Its body names the source and carries the child's
  // message "abc".
  EXPECT_NE(all.find("監看資料夾：轉檔失敗|bad.txt：abc（原檔移到「轉檔失敗」）|\n"),
            std::string::npos)
      << all;
  // A child cut off by the limit has no message of its own, so the notice uses the text for an
  // unexpected end.
  EXPECT_NE(all.find("hang.txt：轉檔程序意外結束（原檔移到「轉檔失敗」）"), std::string::npos)
      << all;
  // The unmovable source is not converted again and again.
  for (int i = 0; i < 4; ++i) folder.run_pass(stop_);
  EXPECT_EQ(runs(), 3);
  EXPECT_EQ(notices_.size(), 3u);
  // ...until it changes.
  testsupport::write_file(in_ / "ok.txt", "changed");
  folder.run_pass(stop_);
  folder.run_pass(stop_);
  EXPECT_EQ(runs(), 4);

  // No pass runs while the settings say no.
  cfg_.watch_out = cfg_.watch_in;
  testsupport::write_file(in_ / "new.txt", "x");
  for (int i = 0; i < 3; ++i) folder.run_pass(stop_);
  EXPECT_EQ(runs(), 4);
}

// The real --watchone child: LibreOffice, Chromium, PDFium and the output
// pipeline, with the watch folder's orientation.
TEST(WatchOne, RealConversionsIntoTheOutputFolder) {
#if defined(__SANITIZE_ADDRESS__)
  // Sanitizer builds skip this test, because the child it runs loads PDFium.
  GTEST_SKIP() << "the child loads PDFium";
#endif
  testsupport::IsolatedEnv env;
  const fs::path in = env.root() / "in";
  const fs::path out = env.root() / "out 輸出";
  config::AppConfig cfg = config::default_app_config();
  cfg.watch_on = true;
  cfg.watch_in = in.string();
  cfg.watch_out = out.string();
  cfg.watch_orient = 2;  // landscape
  // The naming rule is just the source's name, so each output's stem follows its source, e.g. 備忘
  // 錄.txt becomes 備忘 錄.pdf.
  cfg.rule = "{名稱}";
  // Written into the isolated data folder, where each --watchone child reads it.
  config::save_config(cfg);

  util::TestPdfDocument doc;
  doc.pages.push_back({});
  doc.pages[0].texts.push_back({72, 720, 12, "Portrait PDF page"});
  testsupport::write_file(in / "scan.PDF", util::write_test_pdf(doc));
  testsupport::write_file(in / "備忘 錄.txt", "Watch folder note 監看\n");
  testsupport::write_file(in / "letter.rtf", "{\\rtf1\\ansi Rich text letter\\par}");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"scan.PDF", "Portrait PDF page"},
      {"備忘 錄.txt", "Watch folder note"},
      {"letter.rtf", "Rich text letter"}};
  std::vector<std::future<int>> runs;
  for (const auto& [file, text] : files) {
    // The three children run in parallel. The init-capture copies the name into each task, so no
    // task depends on the loop variable.
    runs.push_back(std::async(std::launch::async, [&, file = file] {
      // The child takes the source and a result file. It writes "OK" and the output path on
      // success, and its exit code is checked.
      return testsupport::run_command({testsupport::exe_path().string(), "--watchone",
                                       (in / file).string(),
                                       (env.root() / (file + ".result")).string()});
    }));
  }
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].first);
    EXPECT_EQ(runs[i].get(), 0);
    const std::string result = testsupport::read_file(env.root() / (files[i].first + ".result"));
    ASSERT_EQ(result.rfind("OK", 0), 0u) << result;
    // The output path is everything after the two-character "OK" prefix.
    const fs::path pdf = result.substr(2);
    EXPECT_EQ(pdf.parent_path(), out);
    EXPECT_EQ(pdf.extension(), ".pdf");
    std::string text, info;
    testsupport::run_command({"pdftotext", "-q", pdf.string(), "-"}, &text);
    EXPECT_NE(text.find(files[i].second), std::string::npos) << text;
    testsupport::run_command({"pdfinfo", pdf.string()}, &info);
    auto at = info.find("Page size:");
    ASSERT_NE(at, std::string::npos);
    double w = 0, h = 0;
    // pdfinfo prints "Page size: W x H ...". The ten characters skipped are the label itself.
    sscanf(info.c_str() + at + 10, "%lf x %lf", &w, &h);
    int rot = 0;
    if (auto r = info.find("Page rot:"); r != std::string::npos)
      rot = std::stoi(info.substr(r + 9));
    // A page rotated by 90 or 270 degrees is shown with width and height swapped, so they are
    // swapped back before the landscape check.
    if (rot % 180 != 0) std::swap(w, h);
    EXPECT_GT(w, h) << "every page wider than high as shown";
  }
  EXPECT_TRUE(fs::exists(out / "備忘 錄.pdf"));
  // The recent list holds scan.PDF's output with a lowercase ".pdf" extension.
  EXPECT_NE(testsupport::read_file(env.data() / "recent.txt").find((out / "scan.pdf").string()),
            std::string::npos);
  // Without a result-file argument the child refuses to run and exits with code 2.
  EXPECT_EQ(testsupport::run_command(
                {testsupport::exe_path().string(), "--watchone", (in / "x.txt").string()}),
            2);
}

// Processes still running whose command line names the folder, "pid cmd"
// each: every process of a watch-folder conversion does (the source, the
// data folder's working files, LibreOffice's profile).
std::vector<std::string> processes_naming(const std::string& folder) {
  std::vector<std::string> found;
  // If /proc cannot be opened, the loop does not run and the list stays empty.
  DIR* dir = opendir("/proc");
  while (dirent* e = dir ? readdir(dir) : nullptr) {
    const std::string pid = e->d_name;
    // Only the all-digit entries of /proc are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = testsupport::read_file("/proc/" + pid + "/cmdline");
    // Arguments in cmdline are separated by NUL bytes. Turning them into spaces lets one find()
    // search the whole command line.
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    // Processes that testsupport::process_ended reports as ended are left out, even though their
    // /proc entry still exists.
    if (cmd.find(folder) != std::string::npos && !testsupport::process_ended(std::stoi(pid)))
      found.push_back(pid + " " + cmd);
  }
  if (dir) closedir(dir);
  return found;
}

// The agent killed while a watched file is being converted: the conversion
// ends with it (LibreOffice included) and writes nothing, and the restarted
// agent converts the file once.
TEST(WatchFolderAgent, AKilledAgentLeavesNoConversionRunningAndOneOutput) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the child loads PDFium";
#endif
  testsupport::IsolatedEnv env;
  const fs::path in = env.root() / "in";
  const fs::path out = env.root() / "out";
  config::AppConfig cfg = config::default_app_config();
  cfg.watch_on = true;
  cfg.watch_in = in.string();
  cfg.watch_out = out.string();
  cfg.rule = "{名稱}";
  config::save_config(cfg);
  // Long enough that LibreOffice is still at it when the agent goes.
  std::string rtf = "{\\rtf1\\ansi ";
  // About 4000 paragraphs make the conversion last long enough for the agent to be killed in the
  // middle of it.
  for (int i = 0; i < 4000; ++i)
    rtf += "Paragraph " + std::to_string(i) + " of a long watched letter.\\par ";
  testsupport::write_file(in / "big.rtf", rtf + "}");

  // Only the root's last component is searched for, because it appears in every path that the
  // conversion's processes receive.
  const std::string folder = env.root().filename().string();
  std::string pipes;
  // A result of zero means no usable port range was found, and the test stops.
  const uint16_t base = agenttest::pick_port_base();
  ASSERT_NE(base, 0);
  {
    agenttest::RunningAgent agent(base);
    ASSERT_TRUE(agent.started());
    // LibreOffice is at work once it listens: its pipes are noted in its
    // profile then.
    auto converting = [&] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(env.data() / "lo", ec))
        if (fs::exists(e.path() / "pipes")) {
          pipes = testsupport::read_file(e.path() / "pipes");
          return !pipes.empty();
        }
      return false;
    };
    ASSERT_TRUE(agenttest::wait_until(converting, 60000ms));
    // SIGKILL lets the agent run no clean-up of its own. Whatever ends the conversion must work
    // without the agent's help.
    kill(agent.pid(), SIGKILL);
    // Reaps the killed agent before the test looks for its remaining processes.
    agent.child().wait();
    EXPECT_TRUE(agenttest::wait_until([&] { return processes_naming(folder).empty(); }, 3000ms))
        << processes_naming(folder).front();
  }
  // The source is still in the input folder and no PDF was written, so the killed conversion left
  // nothing half done.
  EXPECT_TRUE(fs::exists(in / "big.rtf"));
  EXPECT_EQ(agenttest::files_in(out, ".pdf").size(), 0u);

  // The same port base is used again. The restarted agent must pick up big.rtf and convert it
  // exactly once.
  agenttest::RunningAgent again(base);
  ASSERT_TRUE(again.started());
  EXPECT_TRUE(
      agenttest::wait_until([&] { return fs::exists(in / "已轉檔" / "big.rtf"); }, 120000ms));
  EXPECT_EQ(agenttest::files_in(out, ".pdf"), std::vector<fs::path>{out / "big.pdf"});
  // What the killed conversion left went with the next one: its profile (and
  // LibreOffice's temporary folder in it), its working folder, its pipes.
  EXPECT_TRUE(fs::is_empty(env.data() / "lo"));
  EXPECT_EQ(agenttest::files_in(env.data() / "work", ".in"), std::vector<fs::path>{});
  std::istringstream noted(pipes);
  // Each pipe path noted during the killed conversion must no longer exist.
  for (std::string pipe; std::getline(noted, pipe);) EXPECT_FALSE(fs::exists(pipe)) << pipe;
}

}  // namespace
