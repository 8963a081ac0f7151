// Real conversions through LibreOffice driven by UNO in the real --convert
// child, on documents LibreOffice made (uno_fixtures.h): open passwords,
// Excel's sheet choice, fit to one page wide, and the time-out.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "convert_helpers.h"
#include "office/libreoffice.h"
#include "office/office_convert.h"
#include "office/office_discovery.h"
#include "office/uno_session.h"
#include "platform/process.h"
#include "support/polling.h"
#include "support/test_env.h"
#include "support/test_pdf_files.h"
#include "uno_fixtures.h"
#include "util/data_folder.h"
#include "util/file_kinds.h"
#include "util/result.h"

namespace {

using namespace officetest;
using util::OfficeKind;

class UnoConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(office::uno_available()) << "LibreOffice with python3-uno is needed";
    std::string why;
    fixtures_ = uno_fixtures(&why);
    ASSERT_FALSE(fixtures_.empty()) << why;
  }

  // The whole parent side, with this build's executable as the child.
  util::Status convert(const std::string& fixture, const fs::path& dest,
                       const office::ConvertOptions& o, int timeout_s = 90) {
    office::OfficeParentHooks hooks;
    hooks.app_registered = office::office_app_registered;
    hooks.child_program = testsupport::exe_path();
    // A fixture's name, or an absolute path (which the join keeps as it is).
    return office::convert_office_document_with(hooks, fixtures_ / fixture, dest, o, timeout_s);
  }

  static std::string error_of(const util::Status& st) { return st.ok() ? "(ok)" : st.error().text; }

  // The --convert child's command line for `input`, its outputs in the
  // test's folder (no password, no sheet list).
  std::vector<std::string> convert_child_args(const fs::path& input) const {
    return {testsupport::exe_path().string(),
            "--convert",
            input.string(),
            (env_.root() / "out.pdf").string(),
            (env_.root() / "result.txt").string(),
            (env_.root() / "office.pid").string(),
            "0",
            "",
            "0"};
  }

  testsupport::IsolatedEnv env_;
  fs::path fixtures_;
};

TEST_F(UnoConversion, EncryptedDocumentsNeedTheirPassword) {
  // A 97 document cut short: LibreOffice refuses it as it refuses a locked
  // one, but it is damaged, not protected.
  const std::string plain = testsupport::read_file(fixtures_ / "plain.doc");
  testsupport::write_file(env_.root() / "damaged.doc",
                          plain.substr(0, 1536) + std::string(4096, '\0'));
  struct Row {
    std::string fixture;
    const char* password;
    bool converts;
  };
  const std::string damaged = (env_.root() / "damaged.doc").string();
  const Row rows[] = {
      {"locked.docx", "", false},
      {"locked.docx", "wrong", false},
      {"locked.docx", kFixturePassword, true},
      {"locked.xlsx", "", false},
      {"locked.xlsx", "wrong", false},
      {"locked.xlsx", kFixturePassword, true},
      {"locked.pptx", "", false},
      {"locked.pptx", "wrong", false},
      {"locked.pptx", kFixturePassword, true},
      {"locked.doc", "", false},
      {"locked.doc", kFixturePassword, true},
      {"locked.xls", "", false},
      {"locked.xls", kFixturePassword, true},
      {damaged, "", false},
  };
  // Four at a time, side by side: each run has a LibreOffice and a profile
  // of its own.
  std::vector<util::Status> results;
  for (size_t first = 0; first < std::size(rows); first += 4) {
    std::vector<std::future<util::Status>> runs;
    for (size_t i = first; i < std::min(first + 4, std::size(rows)); ++i) {
      office::ConvertOptions o;
      o.password = rows[i].password;
      o.sheets = 1;
      const fs::path dest = env_.root() / ("out" + std::to_string(i) + ".pdf");
      runs.push_back(std::async(std::launch::async, [this, fixture = rows[i].fixture, dest, o] {
        return convert(fixture, dest, o);
      }));
    }
    for (auto& r : runs) results.push_back(r.get());
  }
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].fixture + " with '" + rows[i].password + "'");
    const util::Status& st = results[i];
    const fs::path dest = env_.root() / ("out" + std::to_string(i) + ".pdf");
    if (rows[i].converts) {
      ASSERT_TRUE(st.ok()) << error_of(st);
      EXPECT_NE(pdf_text(dest).find("Locked"), std::string::npos) << pdf_text(dest);
    } else if (rows[i].fixture == damaged) {
      EXPECT_NE(error_of(st).find("無法開啟文件"), std::string::npos) << error_of(st);
    } else {
      // "PW" (ask for it) only when none was given.
      EXPECT_EQ(error_of(st), *rows[i].password ? "打不開，密碼可能不對" : "PW");
      EXPECT_FALSE(fs::exists(dest));
    }
  }
}

TEST_F(UnoConversion, SheetChoiceOfAThreeSheetWorkbook) {
  struct Row {
    const char* name;
    uint8_t sheets;
    const char* range;
    int pages;
    std::vector<const char*> shown, not_shown;
    const char* error;
  };
  // three.xlsx: 甲表 "SheetAlpha", 乙表 "SheetBeta" (active), 丙表 "SheetGamma".
  const Row rows[] = {
      {"active sheet", 0, "", 1, {"SheetBeta"}, {"SheetAlpha", "SheetGamma"}, nullptr},
      {"whole workbook", 1, "", 3, {"SheetAlpha", "SheetBeta", "SheetGamma"}, {}, nullptr},
      {"listed 3,1", 2, "3,1", 2, {"SheetAlpha", "SheetGamma"}, {"SheetBeta"}, nullptr},
      {"listed, empty list", 2, "", 3, {"SheetAlpha", "SheetBeta", "SheetGamma"}, {}, nullptr},
      {"listed, out of range", 2, "5", 0, {}, {}, "工作表編號要在 1～3 之間"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    office::ConvertOptions o;
    o.sheets = row.sheets;
    o.range = row.range;
    const fs::path dest = env_.root() / (std::string(row.name) + ".pdf");
    const util::Status st = convert("three.xlsx", dest, o);
    if (row.error) {
      // The child's message; LibreOffice's command line then converts the
      // whole workbook, as after any Office failure without a password.
      EXPECT_NE(testsupport::read_file(env_.data() / "log.txt")
                    .find("Office 轉檔失敗（" + std::string(row.error) + "），改用 LibreOffice"),
                std::string::npos);
      continue;
    }
    ASSERT_TRUE(st.ok()) << error_of(st);
    EXPECT_EQ(pdf_pages(dest), row.pages);
    const std::string text = pdf_text(dest);
    for (const char* s : row.shown) EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    for (const char* s : row.not_shown)
      EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
  }
}

TEST_F(UnoConversion, FitToWidthPutsAWideSheetOnOnePage) {
  office::ConvertOptions o;
  o.sheets = 1;
  ASSERT_TRUE(convert("wide.xlsx", env_.root() / "plain.pdf", o).ok());
  o.fit = 1;
  ASSERT_TRUE(convert("wide.xlsx", env_.root() / "fit.pdf", o).ok());
  EXPECT_GT(pdf_pages(env_.root() / "plain.pdf"), 1);
  EXPECT_EQ(pdf_pages(env_.root() / "fit.pdf"), 1);
  // Every column is still there, only smaller.
  const std::string text = pdf_text(env_.root() / "fit.pdf");
  EXPECT_NE(text.find("WideCell00"), std::string::npos);
  EXPECT_NE(text.find("WideCell39"), std::string::npos);
}

// Processes whose command line mentions the folder: a LibreOffice of ours
// names its profile there.
std::vector<std::string> processes_naming(const std::string& folder) {
  std::vector<std::string> found;
  DIR* dir = opendir("/proc");
  while (dirent* e = dir ? readdir(dir) : nullptr) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = testsupport::read_file("/proc/" + pid + "/cmdline");
    if (cmd.find(folder) != std::string::npos && process_alive(std::stoi(pid)))
      found.push_back(pid + " " + cmd);
  }
  if (dir) closedir(dir);
  return found;
}

// The LibreOffice pipes ("OSL_PIPE_…" sockets) held by processes whose
// command line names the folder.
std::set<std::string> pipes_of_processes_naming(const std::string& folder) {
  std::set<std::string> inodes;
  for (const std::string& p : processes_naming(folder)) {
    const std::string fd_dir = "/proc/" + p.substr(0, p.find(' ')) + "/fd";
    DIR* dir = opendir(fd_dir.c_str());
    while (dirent* e = dir ? readdir(dir) : nullptr) {
      char target[64];
      const ssize_t n = readlink((fd_dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
      const std::string t(target, n > 0 ? static_cast<size_t>(n) : 0);
      if (t.rfind("socket:[", 0) == 0) inodes.insert(t.substr(8, t.size() - 9));
    }
    if (dir) closedir(dir);
  }
  std::set<std::string> pipes;
  std::ifstream table("/proc/net/unix");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream f(line);
    std::string num, refs, protocol, flags, type, state, inode, path;
    if (f >> num >> refs >> protocol >> flags >> type >> state >> inode >> path &&
        inodes.count(inode) && path.find("/OSL_PIPE_") != std::string::npos)
      pipes.insert(path);
  }
  return pipes;
}

// Every LibreOffice pipe that processes naming the folder listen on, while
// the object lives.
class PipeWatcher {
 public:
  explicit PipeWatcher(std::string folder)
      : folder_(std::move(folder)), thread_([this] {
          while (!done_) {
            auto now = pipes_of_processes_naming(folder_);
            {
              std::lock_guard lock(m_);
              seen_.insert(now.begin(), now.end());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~PipeWatcher() { stop(); }
  std::set<std::string> stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  std::string folder_;
  std::mutex m_;
  std::set<std::string> seen_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Folders LibreOffice keeps while it runs ("lu….tmp"), anywhere under root.
std::vector<fs::path> libreoffice_temp_folders(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != decltype(it)();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("lu", 0) == 0 && name.size() > 6 && name.ends_with(".tmp")) found.push_back(*it);
  }
  return found;
}

TEST_F(UnoConversion, TimeOutEndsLibreOfficeWithTheChild) {
  office::ConvertOptions o;
  PipeWatcher watcher(env_.root().filename().string());
  const util::Status st = convert("ten.docx", env_.root() / "late.pdf", o, 1);
  const std::set<std::string> pipes = watcher.stop();
  // The command-line fallback gets the same second, and runs out of it too.
  EXPECT_EQ(error_of(st), office::format_libreoffice_fallback_error(
                              "轉檔逾時（檔案太大，或 Office 正在等待回應）", "轉檔逾時"));
  // Every process of the run (the child, soffice, soffice.bin, the bridge)
  // names a path in this test's own folder on its command line.
  std::vector<std::string> left;
  for (int i = 0; i < 40; ++i) {
    left = processes_naming(env_.root().filename().string());
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(left.empty()) << left.front();
  // Their profiles went, and LibreOffice's temporary folders inside them.
  EXPECT_TRUE(fs::is_empty(env_.data() / "lo"));
  EXPECT_EQ(libreoffice_temp_folders(env_.root()), std::vector<fs::path>{});
  // Killed, they could not remove their pipes: the conversion did.
  for (const std::string& pipe : pipes) EXPECT_FALSE(fs::exists(pipe)) << pipe;
}

// The members of a process group that still run: "pid name" each.
std::vector<std::string> group_members(pid_t group) {
  std::vector<std::string> found;
  DIR* dir = opendir("/proc");
  while (dirent* e = dir ? readdir(dir) : nullptr) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testsupport::read_file("/proc/" + pid + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    // After ")": state, ppid, pgrp.
    std::istringstream fields(stat.substr(close + 2));
    std::string state, ppid;
    long pgrp = 0;
    fields >> state >> ppid >> pgrp;
    if (pgrp == group)
      found.push_back(pid + " " + stat.substr(stat.find('(') + 1, close - stat.find('(') - 1));
  }
  if (dir) closedir(dir);
  return found;
}

bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// After a --convert child `child` was ended from outside, the sweep the next
// conversion starts with leaves no LibreOffice pipe of it in /tmp, whatever
// moment it ended at (its pipes were noted before LibreOffice started).
void expect_pipes_swept(pid_t child) {
  // The child counts as running until its zombie is reaped.
  EXPECT_TRUE(testsupport::wait_until(
      [] {
        const fs::path lo = util::data_subfolder("lo").path;
        (void)office::remove_dead_libreoffice_leftovers({lo}, {".prof"});
        return fs::is_empty(lo);
      },
      std::chrono::seconds(10)));
  const std::string prefix =
      "OSL_PIPE_" + std::to_string(getuid()) + "_quorvel_uno_" + std::to_string(child) + "_";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/tmp", ec))
    EXPECT_FALSE(entry.path().filename().string().starts_with(prefix)) << entry.path();
}

// A --convert child ended from outside takes its LibreOffice with it.
TEST_F(UnoConversion, ChildEndedFromOutsideLeavesNoLibreOffice) {
  for (int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    const fs::path input = env_.root() / ("ten " + std::to_string(signal_number) + ".docx");
    fs::copy_file(fixtures_ / "ten.docx", input);
    platform::SpawnOptions o;
    o.argv = convert_child_args(input);
    o.new_process_group = true;
    auto started = platform::spawn(o);
    ASSERT_TRUE(started.ok());
    platform::Child child = std::move(started.value());
    const pid_t group = child.pid();
    // LibreOffice is up once it listens on the child's UNO pipe.
    const std::string pipe = "quorvel_uno_" + std::to_string(child.pid()) + "_";
    auto soffice_running = [&] {
      return testsupport::read_file("/proc/net/unix").find(pipe) != std::string::npos;
    };
    ASSERT_TRUE(wait_for(soffice_running, std::chrono::seconds(60)));
    kill(child.pid(), signal_number);
    child.wait();
    EXPECT_TRUE(wait_for([&] { return group_members(group).empty(); }, std::chrono::seconds(10)))
        << group_members(group).front();
    kill(-group, SIGKILL);  // whatever is left, so the next test starts clean
    expect_pipes_swept(group);
  }
}

// The --convert child killed hard (no handler runs): the parent ends the
// child's group, so no soffice.bin of it runs on.
TEST_F(UnoConversion, ChildKilledHardLeavesNoLibreOfficeOfItsGroup) {
  office::ConvertOptions o;
  auto run = std::async(std::launch::async,
                        [&] { return convert("ten.docx", env_.root() / "killed.pdf", o); });
  // The child names this test's folder on its command line; LibreOffice is
  // up once it listens on the child's UNO pipe.
  const std::string folder = env_.root().filename().string();
  pid_t child = 0;
  auto soffice_running = [&] {
    for (const std::string& p : processes_naming(folder)) {
      if (p.find(std::string("--convert\0", 10)) == std::string::npos) continue;
      child = std::stoi(p.substr(0, p.find(' ')));
      const std::string pipe = "quorvel_uno_" + std::to_string(child) + "_";
      return testsupport::read_file("/proc/net/unix").find(pipe) != std::string::npos;
    }
    return false;
  };
  ASSERT_TRUE(wait_for(soffice_running, std::chrono::seconds(60)));
  ASSERT_FALSE(group_members(child).empty());
  kill(child, SIGKILL);
  run.get();  // the fallback may convert it or not: only what is left counts
  EXPECT_TRUE(wait_for([&] { return group_members(child).empty(); }, std::chrono::seconds(10)))
      << group_members(child).front();
  kill(-child, SIGKILL);  // whatever is left, so the next test starts clean
  expect_pipes_swept(child);
}

// The parent of a --convert child killed hard (a window or agent gone): the
// child ends and its LibreOffice with it.
TEST_F(UnoConversion, ParentKilledHardLeavesNoLibreOffice) {
  const fs::path input = env_.root() / "ten.docx";
  fs::copy_file(fixtures_ / "ten.docx", input);
  platform::SpawnOptions o;
  // The shell starts the child as the program does: dying with its parent.
  o.argv = {"/bin/sh",
            "-c",
            "\"$@\" & echo $! > '" + (env_.root() / "child.pid").string() + "'; wait",
            "sh",
            "setpriv",
            "--pdeathsig",
            "KILL",
            "--"};
  for (std::string& arg : convert_child_args(input)) o.argv.push_back(std::move(arg));
  o.new_process_group = true;
  auto started = platform::spawn(o);
  ASSERT_TRUE(started.ok());
  platform::Child parent = std::move(started.value());
  std::string child;
  auto soffice_running = [&] {
    child = testsupport::read_file(env_.root() / "child.pid");
    if (child.empty() || child.back() != '\n') return false;
    child.pop_back();
    const std::string pipe = "quorvel_uno_" + child + "_";
    return testsupport::read_file("/proc/net/unix").find(pipe) != std::string::npos;
  };
  ASSERT_TRUE(wait_for(soffice_running, std::chrono::seconds(60)));
  const pid_t group = std::stoi(child);
  ASSERT_GT(group_members(group).size(), 2u);  // the child, soffice, soffice.bin, the bridge
  kill(parent.pid(), SIGKILL);
  parent.wait();
  EXPECT_TRUE(wait_for([&] { return group_members(group).empty(); }, std::chrono::seconds(10)))
      << group_members(group).front();
  kill(-group, SIGKILL);  // whatever is left, so the next test starts clean
  expect_pipes_swept(group);
}

// The fields of /proc/<pid>/stat after the command name ("state ppid pgrp
// …"); empty once the process is gone.
std::vector<std::string> stat_fields(pid_t pid) {
  const std::string stat = testsupport::read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream in(stat.substr(close + 1));
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// soffice.bin killed from outside (not the child, nor its launcher) at
// several moments of a conversion: whatever pipes it listened on are gone
// once the next conversion has run, as the profiles and their folders are.
TEST_F(UnoConversion, SofficeBinKilledLeavesNoPipeOnceTheNextConversionRan) {
  const std::string folder = env_.root().filename().string();
  PipeWatcher watcher(folder);
  // Kills the soffice.bin of this moment's --convert child once `ready`
  // holds for that child. Other tests' LibreOffices run meanwhile, and
  // soffice.bin forks helpers (a shell for "paperconf") that carry its name
  // until they start: the one killed runs in the child's group, was started
  // by the launcher, and is still the same process when killed: it may
  // have ended meanwhile, and pids come round again quickly on a busy
  // machine.
  auto kill_soffice_bin = [&](const std::function<bool(pid_t child)>& ready) {
    pid_t bin = 0;
    std::string started;  // field 22, the start time
    const bool found = wait_for(
        [&] {
          pid_t child = 0;
          std::vector<pid_t> bins;
          for (const std::string& p : processes_naming(folder)) {
            const pid_t pid = std::stoi(p.substr(0, p.find(' ')));
            const std::string argv0 = p.substr(p.find(' ') + 1, p.find('\0') - p.find(' ') - 1);
            if (p.find(std::string("--convert\0", 10)) != std::string::npos) child = pid;
            if (argv0.ends_with("soffice.bin")) bins.push_back(pid);
          }
          for (pid_t b : bins) {
            const std::vector<std::string> f = stat_fields(b);
            if (f.size() < 20 || std::stoi(f[2]) != child) continue;
            const std::string parent = testsupport::read_file("/proc/" + f[1] + "/comm");
            if (parent.starts_with("soffice.bin")) continue;
            bin = b;
            started = f[19];
            return ready(child);
          }
          return false;
        },
        std::chrono::seconds(60));
    const std::vector<std::string> now = stat_fields(bin);
    if (found && now.size() >= 20 && now[19] == started) kill(bin, SIGKILL);
    return found;
  };
  // This child's LibreOffice listens on the child's UNO pipe (not another
  // test's).
  auto listening = [](pid_t child) {
    return testsupport::read_file("/proc/net/unix")
               .find("quorvel_uno_" + std::to_string(child) + "_") != std::string::npos;
  };
  // The child is connected to its LibreOffice over that pipe: a socket on
  // the pipe's name in the connected state (St 03 in /proc/net/unix).
  auto connected = [](pid_t child) {
    std::istringstream table(testsupport::read_file("/proc/net/unix"));
    const std::string pipe = "quorvel_uno_" + std::to_string(child) + "_";
    for (std::string line; std::getline(table, line);) {
      std::istringstream fields(line);
      std::string num, refs, protocol, flags, type, state;
      fields >> num >> refs >> protocol >> flags >> type >> state;
      if (state == "03" && line.find(pipe) != std::string::npos) return true;
    }
    return false;
  };
  const std::vector<std::pair<const char*, std::function<bool(pid_t)>>> moments = {
      {"starting", [](pid_t) { return true; }},
      {"listening", listening},
      // The child has connected to the bridge: the conversion is under way.
      {"converting", connected},
  };
  office::ConvertOptions o;
  for (const auto& [moment, ready] : moments) {
    SCOPED_TRACE(moment);
    auto run = std::async(std::launch::async, [&] {
      return convert("ten.docx", env_.root() / (std::string(moment) + ".pdf"), o);
    });
    EXPECT_TRUE(kill_soffice_bin(ready));
    run.get();  // the command line may convert it or not: only what is left counts
  }
  const util::Status next = convert("plain.doc", env_.root() / "next.pdf", o);
  const std::set<std::string> seen = watcher.stop();
  EXPECT_TRUE(next.ok()) << error_of(next);
  EXPECT_GE(seen.size(), 2u);
  // Should a pipe or profile be left, what still runs of this test.
  auto running = [&] {
    std::string text;
    for (const std::string& p : processes_naming(folder)) text += "\n" + p;
    return text;
  };
  for (const std::string& pipe : seen) EXPECT_FALSE(fs::exists(pipe)) << pipe << running();
  std::string profiles;
  for (const auto& entry : fs::directory_iterator(env_.data() / "lo"))
    profiles += "\n" + entry.path().string();
  EXPECT_EQ(profiles, "") << running();
}

// The document password reaches the child through an inherited in-memory
// file: not in its environment, nor on its command line.
TEST_F(UnoConversion, PasswordIsNeitherInTheChildsEnvironmentNorItsArguments) {
  office::ConvertOptions o;
  o.password = kFixturePassword;
  auto run = std::async(std::launch::async,
                        [&] { return convert("locked.docx", env_.root() / "locked.pdf", o); });
  size_t seen = 0;
  const std::string folder = env_.root().filename().string();
  while (run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    for (const std::string& p : processes_naming(folder)) {
      const std::string pid = p.substr(0, p.find(' '));
      if (p.find("--convert") == std::string::npos) continue;
      const std::string environ = testsupport::read_file("/proc/" + pid + "/environ");
      const std::string cmdline = testsupport::read_file("/proc/" + pid + "/cmdline");
      if (environ.empty()) continue;
      ++seen;
      EXPECT_EQ(environ.find(kFixturePassword), std::string::npos);
      EXPECT_EQ(cmdline.find(kFixturePassword), std::string::npos);
    }
  }
  const util::Status st = run.get();
  ASSERT_TRUE(st.ok()) << error_of(st);
  EXPECT_NE(pdf_text(env_.root() / "locked.pdf").find("Locked"), std::string::npos);
  EXPECT_GT(seen, 0u);
}

// A session without a locale (a service, a CI runner) and data and
// temporary folders outside ASCII: both routes still convert, well within
// their time.
TEST_F(UnoConversion, NoLocaleAndAFolderOutsideAscii) {
  ScopedEnv vars;
  for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE", "LANGUAGE"}) vars.set(name, std::nullopt);
  vars.set("ZEDID_HOME", (env_.root() / "資料 自測").string());
  vars.set("TMPDIR", (env_.root() / "暫存").string());
  fs::create_directories(env_.root() / "暫存");
  const fs::path csv = env_.root() / "清單.csv";
  testsupport::write_file(csv, "品名,數量\n蘋果,3\n");
  office::ConvertOptions o;
  EXPECT_TRUE(convert(csv.string(), env_.root() / "經 UNO.pdf", o, 60).ok());
  vars.set("ZEDID_FAKE_OFFICE_FAIL", "1");
  EXPECT_TRUE(convert(csv.string(), env_.root() / "經命令列.pdf", o, 60).ok());
  EXPECT_NE(pdf_text(env_.root() / "經 UNO.pdf").find("蘋果"), std::string::npos);
  EXPECT_NE(pdf_text(env_.root() / "經命令列.pdf").find("蘋果"), std::string::npos);
  EXPECT_NE(testsupport::read_file(env_.root() / "資料 自測" / "log.txt")
                .find("Office 轉檔失敗（模擬 Office 失敗），改用 LibreOffice"),
            std::string::npos);
}

// Both roads (UNO, then the command line after a failed first try) leave
// neither LibreOffice's temporary folder nor its pipes: every pipe its
// processes listened on while they ran is gone afterwards.
TEST_F(UnoConversion, ConversionsLeaveNoTemporaryFolderNorPipe) {
  PipeWatcher watcher(env_.root().filename().string());
  office::ConvertOptions o;
  const util::Status uno = convert("plain.doc", env_.root() / "uno.pdf", o);
  ScopedEnv vars;
  vars.set("ZEDID_FAKE_OFFICE_FAIL", "1");
  const util::Status command_line = convert("plain.doc", env_.root() / "command line.pdf", o);
  const std::set<std::string> seen = watcher.stop();
  ASSERT_TRUE(uno.ok()) << error_of(uno);
  ASSERT_TRUE(command_line.ok()) << error_of(command_line);
  EXPECT_NE(pdf_text(env_.root() / "uno.pdf").find("Plain word text"), std::string::npos);
  EXPECT_NE(pdf_text(env_.root() / "command line.pdf").find("Plain word text"), std::string::npos);

  // TMPDIR, the data folder and the profiles are all under the test's root.
  EXPECT_EQ(libreoffice_temp_folders(env_.root()), std::vector<fs::path>{});
  EXPECT_TRUE(fs::is_empty(env_.data() / "lo"));
  // The UNO pipe and each run's own instance pipe, at least.
  EXPECT_GE(seen.size(), 3u);
  for (const std::string& pipe : seen) EXPECT_FALSE(fs::exists(pipe)) << pipe;
}

// A LibreOffice that dies while starting is started once more, so a
// protected document (which the command line cannot take) still converts.
TEST_F(UnoConversion, ACrashedStartIsTriedOnceMore) {
  const fs::path marker = env_.root() / "crashed once";
  const fs::path soffice =
      write_script(env_.root() / "bin" / "soffice",
                   "if [ ! -e '" + marker.string() + "' ]; then : > '" + marker.string() +
                       "'; exit 134; fi\nexec /usr/bin/soffice \"$@\"\n");
  ScopedEnv vars;
  vars.set("ZEDID_SOFFICE", soffice.string());
  office::ConvertOptions o;
  o.password = kFixturePassword;
  const util::Status st = convert("locked.docx", env_.root() / "locked.pdf", o);
  ASSERT_TRUE(st.ok()) << error_of(st);
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_NE(pdf_text(env_.root() / "locked.pdf").find("Locked"), std::string::npos);
  EXPECT_NE(testsupport::read_file(env_.data() / "log.txt").find("LibreOffice 啟動時意外結束"),
            std::string::npos);
}

}  // namespace
