#include "office/libreoffice.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <system_error>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "convert_helpers.h"
#include "platform/file_url.h"
#include "platform/process.h"
#include "support/commands.h"
#include "support/polling.h"
#include "support/test_env.h"
#include "support/test_pdf_files.h"
#include "util/data_folder.h"
#include "util/unique_fd.h"

namespace {

using namespace std::chrono_literals;
using namespace officetest;

const char kFodp[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:body><office:presentation>
<draw:page draw:name="one"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>Slide alpha 投影片</text:p></draw:text-box></draw:frame></draw:page>
<draw:page draw:name="two"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>Slide beta</text:p></draw:text-box></draw:frame></draw:page>
</office:presentation></office:body></office:document>
)";

// Makes a .docx, .xlsx and .pptx with LibreOffice itself, at once. A
// LibreOffice now and then dies on its first start with a new profile: a
// file that did not come out is made once more, alone. The files missing
// even then, for the test to report.
std::vector<std::string> make_office_fixtures(const fs::path& dir) {
  testsupport::write_file(dir / "src" / "letter.txt", "Quarterly report 季度報告\n");
  testsupport::write_file(dir / "src" / "table.csv", "item,count\nwidgets,42\n小計,7\n");
  testsupport::write_file(dir / "src" / "slides.fodp", kFodp);
  struct Job {
    std::string source, filter, made;
  };
  const std::vector<Job> jobs = {{"letter.txt", "docx:MS Word 2007 XML", "letter.docx"},
                                 {"table.csv", "xlsx", "table.xlsx"},
                                 {"slides.fodp", "pptx", "slides.pptx"}};
  int profiles = 0;
  auto make = [&](const Job& job) {
    const fs::path profile = dir / ("fixture-profile-" + std::to_string(profiles++));
    return [=] {
      const int code = testsupport::run_command(
          {"soffice", "-env:UserInstallation=" + platform::to_file_url_path(profile), "--headless",
           "--norestore", "--convert-to", job.filter, "--outdir", (dir / "in").string(),
           (dir / "src" / job.source).string()});
      return code == 0 && fs::exists(dir / "in" / job.made);
    };
  };
  std::vector<std::future<bool>> runs;
  for (const Job& job : jobs) runs.push_back(std::async(std::launch::async, make(job)));
  std::vector<std::string> missing;
  for (size_t i = 0; i < jobs.size(); ++i)
    if (!runs[i].get() && !make(jobs[i])()) missing.push_back(jobs[i].made);
  return missing;
}

// Three real conversions side by side, in a data folder whose path needs
// escaping in a URL: each has its own profile, so none fails.
TEST(LibreOffice, ThreeRealConversionsAtOnce) {
  testsupport::IsolatedEnv env;
  ScopedEnv vars;
  vars.set("ZEDID_SOFFICE", std::nullopt);
  vars.set("ZEDID_HOME", (env.root() / "資料 #1 100%").string());
  vars.set("ZEDID_DOCPW", "secret");
  ASSERT_EQ(make_office_fixtures(env.root()), std::vector<std::string>{});
  const std::vector<std::pair<std::string, std::string>> files = {
      {"letter.docx", "季度報告"}, {"table.xlsx", "widgets"}, {"slides.pptx", "Slide beta"}};
  const fs::path work = util::data_subfolder("work").path;
  std::vector<std::future<util::Status>> runs;
  for (const auto& [file, text] : files) {
    ASSERT_TRUE(fs::exists(env.root() / "in" / file)) << file;
    fs::copy_file(env.root() / "in" / file, work / file);
    runs.push_back(std::async(std::launch::async, [&, file = file] {
      return office::convert_with_libreoffice(work / file, env.root() / "out" / (file + ".pdf"),
                                              90);
    }));
  }
  fs::create_directories(env.root() / "out");
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].first);
    auto st = runs[i].get();
    ASSERT_TRUE(st.ok()) << st.error().text;
    const fs::path pdf = env.root() / "out" / (files[i].first + ".pdf");
    EXPECT_NE(pdf_text(pdf).find(files[i].second), std::string::npos);
    EXPECT_FALSE(fs::exists(work / (fs::path(files[i].first).stem().string() + ".pdf")));
  }
  EXPECT_EQ(pdf_pages(env.root() / "out" / "slides.pptx.pdf"), 2);
  // Each profile went away with its conversion.
  EXPECT_TRUE(fs::is_empty(util::data_subfolder("lo").path));
}

// The pipe that keeps a profile to one office is named by LibreOffice after
// its profile's URL as given (here one that needs escaping): a real
// LibreOffice listens on the very name predicted before it starts.
TEST(LibreOffice, ItsPipeIsKnownBeforeItStarts) {
  testsupport::IsolatedEnv env;
  const fs::path profile = env.root() / "資料 #1 100%" / "prof";
  const std::string url = platform::to_file_url_path(profile);
  const auto predicted = office::libreoffice_pipes_for(url, "quorvel_test_pipe");
  ASSERT_EQ(predicted.size(), 2u);
  EXPECT_EQ(predicted[1].filename(), "OSL_PIPE_" + std::to_string(getuid()) + "_quorvel_test_pipe");
  // A digest byte below 16 is written with one digit, as LibreOffice does.
  EXPECT_EQ(
      office::libreoffice_pipes_for("file:///tmp/small/lo/prof").at(0).filename(),
      "OSL_PIPE_" + std::to_string(getuid()) + "_SingleOfficeIPC_f5f136d87aacb6938559ddfab839e8d2");

  testsupport::write_file(env.root() / "a.txt", "a\n");
  auto lo = platform::spawn({.argv = {"soffice", "-env:UserInstallation=" + url, "--headless",
                                      "--norestore", "--convert-to", "pdf", "--outdir",
                                      env.root().string(), (env.root() / "a.txt").string()},
                             .new_process_group = true});
  ASSERT_TRUE(lo.ok());
  bool seen = false;
  testsupport::wait_until(
      [&] {
        for (const fs::path& p : office::libreoffice_pipes_of_group(lo.value().pid()))
          seen |= p == predicted[0];
        return seen || lo.value().poll();
      },
      60s);
  kill(-lo.value().pid(), SIGKILL);
  lo.value().kill_and_reap();
  EXPECT_TRUE(seen) << predicted[0];
  std::error_code ec;
  fs::remove(predicted[0], ec);
}

class FakeSoffice : public ::testing::Test {
 protected:
  void SetUp() override {
    vars_.set("ZEDID_HOME", env_.data().string());
    vars_.set("ZEDID_DOCPW", "secret");
    work_ = util::data_subfolder("work").path;
    source_ = work_ / "in put.docx";
    testsupport::write_file(source_, "doc");
  }
  // A fake that records its argv and environment, then runs body.
  void install(const std::string& body) {
    record_ = env_.root() / "soffice.record";
    const fs::path exe =
        write_script(env_.root() / "bin" / "soffice",
                     "printf '%s\\n' \"$@\" \"DOCPW=$ZEDID_DOCPW\" > '" + record_.string() +
                         "'\nfor a in \"$@\"; do src=\"$a\"; done\nout=\"${src%.*}.pdf\"\n" + body);
    vars_.set("ZEDID_SOFFICE", exe.string());
  }
  testsupport::IsolatedEnv env_;
  ScopedEnv vars_;
  fs::path work_, source_, record_;
};

TEST_F(FakeSoffice, CommandLineAndOutputRules) {
  struct Row {
    const char* name;
    std::string body;
    std::optional<std::string> error;
  };
  const Row rows[] = {
      {"written, exit 1", std::string(kShellPdf) + " > \"$out\"\nexit 1\n", std::nullopt},
      {"nothing written", "exit 0\n", "LibreOffice 轉檔失敗"},
      {"partial pdf", "printf '%%PDF-1.4\\n' > \"$out\"\n", "LibreOffice 轉檔失敗"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    install(row.body);
    const fs::path dest = env_.root() / "dest.pdf";
    fs::remove(dest);
    auto st = office::convert_with_libreoffice(source_, dest, 20);
    EXPECT_EQ(st.ok(), !row.error);
    if (row.error && !st.ok()) {
      EXPECT_EQ(st.error().text, *row.error);
    }
    EXPECT_EQ(fs::exists(dest), !row.error);
    EXPECT_FALSE(fs::exists(work_ / "in put.pdf"));
  }
  const std::string rec = testsupport::read_file(record_);
  const std::string lo_url = platform::to_file_url_path(util::data_subfolder("lo").path);
  EXPECT_EQ(rec.rfind("-env:UserInstallation=" + lo_url + "/", 0), 0u) << rec;
  EXPECT_NE(rec.find("\n--headless\n--norestore\n--convert-to\npdf\n--outdir\n" + work_.string() +
                     "\n" + source_.string() + "\nDOCPW=\n"),
            std::string::npos)
      << rec;

  vars_.set("ZEDID_SOFFICE", "");
  auto missing = office::convert_with_libreoffice(source_, env_.root() / "dest.pdf", 20);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "未安裝 LibreOffice");
}

// soffice is a launcher; the worker it starts must die with it at the
// time-out, or it keeps the profile busy and every later conversion hangs.
TEST_F(FakeSoffice, TimeOutKillsTheWholeGroup) {
  const fs::path pids = env_.root() / "pids";
  install("sleep 60 &\necho $! > '" + pids.string() + "'\necho $$ >> '" + pids.string() +
          "'\nprintf '%%PDF-1.4\\n' > \"$out\"\nwait\n");
  const auto start = std::chrono::steady_clock::now();
  auto st = office::convert_with_libreoffice(source_, env_.root() / "dest.pdf", 1);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text, "轉檔逾時");
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 5s);
  EXPECT_FALSE(fs::exists(work_ / "in put.pdf"));  // the partial output is gone
  std::string list = testsupport::read_file(pids);
  ASSERT_FALSE(list.empty());
  for (size_t pos = 0; pos < list.size();) {
    size_t end = list.find('\n', pos);
    int pid = std::stoi(list.substr(pos, end - pos));
    for (int i = 0; i < 20 && process_alive(pid); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(process_alive(pid)) << pid;
    pos = end + 1;
  }
}

// A conversion killed while soffice starts, LibreOffice with it, before it
// could see which pipe LibreOffice opened: the pipe (named as LibreOffice
// names it, made by the fake) is left, and the next conversion's sweep
// removes it with the profile.
TEST_F(FakeSoffice, APipeLeftByARunKilledWhileStartingIsSwept) {
  const fs::path made = env_.root() / "pipe";
  install(
      "url=\"${1#-env:UserInstallation=}\"\nexec python3 -c '\n"
      "import hashlib, os, signal, socket, sys, time\n"
      "url = sys.argv[1]\n"
      "digest = \"\".join(\"%x\" % b for b in hashlib.md5(url.encode(\"utf-16-le\")).digest())\n"
      "path = \"/tmp/OSL_PIPE_%d_SingleOfficeIPC_%s\" % (os.getuid(), digest)\n"
      "s = socket.socket(socket.AF_UNIX)\n"
      "s.bind(path)\n"
      "s.listen(1)\n"
      "open(sys.argv[2], \"w\").write(path)\n"
      "os.kill(os.getppid(), signal.SIGKILL)\n"
      "time.sleep(60)\n"
      "' \"$url\" '" +
      made.string() + "'\n");
  const pid_t maker = fork();
  ASSERT_GE(maker, 0);
  if (maker == 0) {
    (void)office::convert_with_libreoffice(source_, env_.root() / "dest.pdf", 30);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(maker, &status, 0), maker);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the conversion was killed";
  const fs::path pipe = testsupport::read_file(made);
  ASSERT_FALSE(pipe.empty());
  // The fake dies with its maker; then nobody listens on the pipe.
  ASSERT_TRUE(testsupport::wait_until(
      [&] {
        return office::remove_dead_libreoffice_leftovers({util::data_subfolder("lo").path},
                                                         {".prof"}) == 1;
      },
      10s));
  EXPECT_FALSE(fs::exists(pipe)) << pipe;
  EXPECT_TRUE(fs::is_empty(util::data_subfolder("lo").path));
}

// A Unix socket bound at path; listening or left as a killed program
// leaves it (bound, then closed: the file stays, nobody answers).
util::UniqueFd unix_socket_at(const fs::path& path, bool listening) {
  util::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  if (listening) EXPECT_EQ(listen(fd.get(), 1), 0);
  if (!listening) fd.reset();
  return fd;
}

// The profiles and working folders of conversions killed with their process
// go, with the temporary folder inside and the abandoned pipes they noted;
// those of running processes, those whose LibreOffice still answers, and
// anything of another form, stay.
TEST(LibreOfficeLeftovers, OnlyWhatDeadConversionsLeftGoes) {
  testsupport::IsolatedEnv env;
  // A pid that ran and is gone.
  auto ended = platform::spawn({.argv = {"/bin/true"}});
  ASSERT_TRUE(ended.ok());
  const pid_t dead = ended.value().pid();
  ended.value().wait();
  const std::string live = std::to_string(getpid());
  const fs::path lo = env.root() / "lo", work = env.root() / "work";
  const fs::path sockets = env.root() / "s";
  fs::create_directories(sockets);
  const fs::path abandoned = sockets / "OSL_PIPE_0_quorvel_uno_1_ab";
  const fs::path answering = sockets / "OSL_PIPE_0_SingleOfficeIPC_cd";
  const fs::path other_kind = sockets / "other.sock";
  unix_socket_at(abandoned, false);
  util::UniqueFd still_open = unix_socket_at(answering, true);
  unix_socket_at(other_kind, false);
  const std::string d = std::to_string(dead);
  const fs::path dead_profile = lo / ("1_" + d + "_0.prof");
  testsupport::write_file(dead_profile / "tmp" / "lu123abc.tmp" / "x", "77 KB");
  testsupport::write_file(dead_profile / "pipes",
                          abandoned.string() + "\n" + other_kind.string() + "\n");
  // Its maker gone, but a LibreOffice of it still answers (not yet ended).
  const fs::path waiting_profile = lo / ("6_" + d + "_4.prof");
  testsupport::write_file(waiting_profile / "pipes", answering.string() + "\n");
  struct Row {
    fs::path path;
    bool directory, kept;
  };
  const Row rows[] = {
      {dead_profile, true, false},
      {lo / ("2_" + live + "_0.prof"), true, true},  // its conversion still runs
      {work / ("3_" + d + "_1.in"), true, false},
      {work / ("4_" + d + "_2.pdf"), true, true},  // not a kind this sweep takes
      {work / ("5_" + d + "_3.in"), false, true},  // a plain file
      {lo / "kept by hand.prof", true, true},
      {waiting_profile, true, true},
  };
  for (const Row& r : rows) {
    if (r.directory) testsupport::write_file(r.path / "user" / "f", "x");
    if (!r.directory) testsupport::write_file(r.path, "x");
  }
  EXPECT_EQ(office::remove_dead_libreoffice_leftovers({lo, work}, {".prof", ".in"}), 2u);
  for (const Row& r : rows) EXPECT_EQ(fs::exists(r.path), r.kept) << r.path;
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(answering));
  EXPECT_TRUE(fs::exists(other_kind));
}

}  // namespace
