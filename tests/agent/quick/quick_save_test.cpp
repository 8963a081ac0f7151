// Quick save end to end: a job on a quick-save port of a running agent
// becomes a file in the save folder, named by the rule, listed in
// recent.txt and announced; failures return the job to the inbox.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include "agent/dbus_harness.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/agent_harness.h"
#include "platform/process.h"
#include "support/awkward_pdfs.h"
#include "support/commands.h"
#include "support/polling.h"
#include "support/small_disk.h"
#include "support/stream_object.h"
#include "support/test_env.h"
#include "support/test_pdf_files.h"
#include "util/result.h"
#include "util/result_file.h"
#include "util/test_pdf_writer.h"
#include "util/unique_fd.h"

namespace {

using namespace agenttest;

// A PDF of `pages` numbered pages, with a Title when one is given.
std::string small_pdf(int pages, const std::string& title = "") {
  util::TestPdfDocument doc = util::numbered_test_pages(pages, 200, 300);
  doc.title = title;
  return util::write_test_pdf(doc);
}

class QuickSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = pick_port_base(4);
    ASSERT_NE(base_, 0);
    saves_ = env_.root() / "saves";
    set_saves_ = env_.root() / "set-saves";
    inbox_ = env_.data() / "inbox";
  }
  void write_config(const std::string& rule, bool quick_show = false) {
    testsupport::write_file(env_.data() / "config.txt",
                            "dir=" + saves_.string() + "\nrule=" + rule +
                                "\nquick_show=" + (quick_show ? "1" : "0") + "\n");
  }
  void start_agent(std::vector<std::pair<std::string, std::string>> extra = {}, bool no_ui = true) {
    agent_ = std::make_unique<RunningAgent>(base_, std::move(extra), no_ui);
    ASSERT_TRUE(wait_until([&] { return listening_on(base_) && listening_on(base_ + 1); }));
  }
  testsupport::IsolatedEnv env_;
  uint16_t base_ = 0;
  fs::path saves_, set_saves_, inbox_;
  std::unique_ptr<RunningAgent> agent_;
};

TEST_F(QuickSaveTest, JobOnTheQuickPortIsSavedAnnouncedAndShown) {
  PrivateBus bus(env_.root() / "bus");
  ASSERT_TRUE(bus.ok());
  FakeDesktop desktop(bus);
  write_config("快存_{名稱}", /*quick_show=*/true);
  start_agent({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, /*no_ui=*/false);

  const std::string job = small_pdf(2);
  EXPECT_TRUE(send_job(base_ + 1, job).closed_by_agent);
  fs::path out = saves_ / "快存_未命名.pdf";
  ASSERT_TRUE(wait_until([&] { return fs::exists(out); }, 20000ms)) << log_text(env_);
  EXPECT_EQ(testsupport::read_file(out), job);  // default options: the bytes as printed
  ASSERT_TRUE(wait_until([&] { return desktop.notices().size() == 1; }, 10000ms));
  RecordedNotice n = desktop.notices()[0];
  EXPECT_EQ(n.title, "已存成 PDF（點這裡跳到檔案位置）");
  EXPECT_EQ(n.body, out.string());
  // quick_show: the file manager shows it at once.
  ASSERT_TRUE(wait_until([&] { return desktop.shown_items().size() == 1; }));
  gchar* uri = g_filename_to_uri(out.c_str(), nullptr, nullptr);
  EXPECT_EQ(desktop.shown_items()[0], uri);
  // A click on the notice shows the same file again.
  desktop.click(n.id);
  ASSERT_TRUE(wait_until([&] { return desktop.shown_items().size() == 2; }));
  EXPECT_EQ(desktop.shown_items()[1], uri);
  g_free(uri);
  EXPECT_NE(testsupport::read_file(env_.data() / "recent.txt").find(out.string()),
            std::string::npos);
  EXPECT_TRUE(files_in(inbox_).empty());
  EXPECT_TRUE(wait_until([&] { return files_in(env_.data() / "work", ".txt").empty(); }));
}

TEST_F(QuickSaveTest, SetPortUsesTheSetAndADeletedSetFallsBack) {
  write_config("快存_{名稱}");
  testsupport::write_file(env_.data() / "presets.txt",
                          "19163\t報表\t" + set_saves_.string() + "\t集_{名稱}\n");
  start_agent();
  ASSERT_TRUE(wait_until([&] { return listening_on(base_ + 2); }));

  EXPECT_TRUE(send_job(base_ + 2, small_pdf(1, "Report")).closed_by_agent);
  fs::path from_set = set_saves_ / "集_Report.pdf";
  ASSERT_TRUE(wait_until([&] { return fs::exists(from_set); }, 20000ms)) << log_text(env_);

  // The set is deleted: its listener stays and the settings take over. The
  // agent has read the new list once it listens for the set that replaced it.
  testsupport::write_file(env_.data() / "presets.txt",
                          "19164\t另一組\t" + set_saves_.string() + "\t另_{名稱}\n");
  ASSERT_TRUE(wait_until([&] { return listening_on(base_ + 3); }));
  ASSERT_TRUE(listening_on(base_ + 2));
  EXPECT_TRUE(send_job(base_ + 2, small_pdf(1, "Later")).closed_by_agent);
  fs::path fallback = saves_ / "快存_Later.pdf";
  ASSERT_TRUE(wait_until([&] { return fs::exists(fallback); }, 20000ms)) << log_text(env_);

  // recent.txt: the newest first.
  ASSERT_TRUE(wait_until([&] {
    std::string recent = testsupport::read_file(env_.data() / "recent.txt");
    return recent.find(fallback.string()) != std::string::npos;
  }));
  std::string recent = testsupport::read_file(env_.data() / "recent.txt");
  EXPECT_LT(recent.find(fallback.string()), recent.find(from_set.string()));
}

TEST_F(QuickSaveTest, JobsSavedAtOnceUnderOneNameAreAllKept) {
  write_config("{名稱}");
  start_agent();
  std::vector<std::string> jobs = {small_pdf(1), small_pdf(2), small_pdf(3)};
  for (const auto& job : jobs) EXPECT_TRUE(send_job(base_ + 1, job).closed_by_agent);
  ASSERT_TRUE(wait_until([&] { return files_in(saves_, ".pdf").size() == jobs.size(); }, 30000ms))
      << log_text(env_);
  std::set<std::string> saved;
  for (const auto& f : files_in(saves_, ".pdf")) {
    EXPECT_EQ(f.filename().string().rfind("未命名", 0), 0u) << f;
    saved.insert(testsupport::read_file(f));
  }
  EXPECT_EQ(saved, std::set<std::string>(jobs.begin(), jobs.end()));
  EXPECT_TRUE(wait_until([&] { return files_in(inbox_).empty(); }));
}

TEST_F(QuickSaveTest, ZeroPageJobGoesBackToTheInbox) {
  write_config("快存_{名稱}");
  start_agent();
  EXPECT_TRUE(send_job(base_ + 1, small_pdf(0)).closed_by_agent);
  ASSERT_TRUE(wait_until(
      [&] { return log_text(env_).find("快存失敗，改開輸出視窗") != std::string::npos; }, 20000ms));
  EXPECT_NE(log_text(env_).find("快存失敗，改開輸出視窗 這份 PDF 沒有任何頁面"), std::string::npos)
      << log_text(env_);
  ASSERT_EQ(files_in(inbox_, ".pdf").size(), 1u);
  EXPECT_TRUE(files_in(inbox_, ".quick").empty());
  EXPECT_FALSE(fs::exists(saves_ / "快存_未命名.pdf"));
}

// Held connections on both ports (silent, half-sent, trickling, and another
// user's silent ones) hold up neither a job for the window nor a quick save.
TEST_F(QuickSaveTest, HeldConnectionsHoldUpNoJob) {
  write_config("快存_{名稱}");
  start_agent();
  std::vector<int> held;
  for (uint16_t port : {base_, static_cast<uint16_t>(base_ + 1)}) {
    for (int i = 0; i < 2; ++i) held.push_back(connect_to(port));  // silent
    for (int i = 0; i < 2; ++i) {                                  // half-sent
      held.push_back(connect_to(port));
      send_all(held.back(), "%PDF-1.7\n1 0 obj\n<<");
    }
  }
  std::atomic<bool> trickling{true};
  std::vector<std::thread> tricklers;
  for (uint16_t port : {base_, static_cast<uint16_t>(base_ + 1)})
    tricklers.emplace_back([&, port] {
      const util::UniqueFd fd(connect_to(port));
      send_all(fd.get(), "%PDF-1.4\n");
      while (trickling.load() && send_all(fd.get(), "x")) std::this_thread::sleep_for(500ms);
    });
  // Another user's connections are closed before anything is read.
  std::vector<pid_t> strangers;
  if (getuid() == 0) {
    for (uint16_t port : {base_, static_cast<uint16_t>(base_ + 1)}) {
      pid_t pid = fork();
      if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        int fd = connect_to(port);
        pause();
        _exit(fd >= 0 ? 0 : 4);
      }
      strangers.push_back(pid);
    }
  }
  std::this_thread::sleep_for(500ms);
  for (int fd : held) ASSERT_GE(fd, 0);
  std::vector<util::UniqueFd> held_owners(held.begin(), held.end());

  auto t0 = std::chrono::steady_clock::now();
  const std::string for_window = small_pdf(1), for_quick = small_pdf(2);
  std::thread quick_sender([&] { EXPECT_TRUE(send_job(base_ + 1, for_quick).closed_by_agent); });
  EXPECT_TRUE(send_job(base_, for_window).closed_by_agent);
  quick_sender.join();
  fs::path saved = saves_ / "快存_未命名.pdf";
  ASSERT_TRUE(wait_until([&] { return files_in(inbox_, ".pdf").size() == 1 && fs::exists(saved); },
                         20000ms))
      << log_text(env_);
  // Well inside the 30 s a held connection may stay silent.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << log_text(env_);
  EXPECT_EQ(testsupport::read_file(files_in(inbox_, ".pdf")[0]), for_window);
  EXPECT_EQ(testsupport::read_file(saved), for_quick);
  if (!strangers.empty())
    EXPECT_NE(log_text(env_).find("拒絕其他使用者的列印連線"), std::string::npos) << log_text(env_);

  trickling = false;
  for (auto& t : tricklers) t.join();
  held_owners.clear();
  for (pid_t pid : strangers) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// A save killed while it writes leaves nothing in sight in the save folder,
// and the next save clears the hidden leftover.
TEST_F(QuickSaveTest, AKilledSaveLeavesNoVisiblePartialFile) {
  write_config("k_{名稱}");
  util::TestPdfDocument doc = util::numbered_test_pages(3, 200, 300);
  doc.title = "T";
  // Noise does not compress: a file that takes a while to write.
  util::TestPdfImage noise;
  noise.width = noise.height = 2048;
  noise.rgb.resize(size_t{2048} * 2048 * 3);
  uint32_t seed = 1;
  for (uint8_t& b : noise.rgb) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  noise.w = noise.h = 100;
  doc.pages[0].images.push_back(std::move(noise));
  const std::string job_bytes = util::write_test_pdf(doc);
  fs::path job = inbox_ / "job.quick";
  fs::path result = env_.data() / "work" / "r.txt";
  fs::create_directories(saves_);
  auto start_child = [&] {
    testsupport::write_file(job, job_bytes);
    platform::SpawnOptions o;
    o.argv = {testsupport::exe_path().string(), "--quick", job.string(), result.string()};
    o.new_process_group = true;
    auto child = platform::spawn(o);
    EXPECT_TRUE(child.ok());
    return child.ok() ? std::move(child.value()) : platform::Child{};
  };

  // Frozen the moment its first file appears in the folder, then killed. On
  // a loaded machine the child may finish before the freeze lands: such a
  // round proves nothing, and is tried again.
  for (int round = 0; round < 5; ++round) {
    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    util::UniqueFd watch_owner(watch);
    ASSERT_GE(inotify_add_watch(watch, saves_.c_str(), IN_CREATE), 0);
    platform::Child killed = start_child();
    pollfd p{watch, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1);
    kill(killed.pid(), SIGSTOP);
    watch_owner.reset();
    killed.kill_and_reap();
    if (!fs::exists(result)) break;
    fs::remove(result);
    for (const auto& entry : fs::directory_iterator(saves_)) fs::remove(entry.path());
  }
  std::vector<fs::path> hidden;
  for (const auto& entry : fs::directory_iterator(saves_)) {
    ASSERT_EQ(entry.path().filename().string().front(), '.') << entry.path();  // nothing in sight
    hidden.push_back(entry.path());
  }
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_FALSE(fs::exists(result));  // no result: the job stays for the agent
  EXPECT_TRUE(fs::exists(job));

  platform::Child next = start_child();
  EXPECT_EQ(next.wait().code, 0);
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(saves_)) left.push_back(entry.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], saves_ / "k_T.pdf");
  EXPECT_EQ(testsupport::read_file(left[0]), job_bytes);
}

// The child alone: its arguments, its settings and its result file.
TEST_F(QuickSaveTest, ChildTable) {
  // A line with a bad byte costs only itself; a set whose folder holds a NUL
  // has no folder (a path cut at the NUL would be another folder).
  using namespace std::string_literals;
  testsupport::write_file(env_.data() / "presets.txt",
                          "19169\tBad\xff\t" + saves_.string() + "\tbad_{名稱}\n" + "19170\tA\t" +
                              set_saves_.string() + "\tset_{名稱}\n" + "19171\tNul\t" +
                              set_saves_.string() + "\0sub"s + "\tnul_{名稱}\n");
  struct Row {
    const char* name;
    std::string dir;  // config.txt's save folder
    std::vector<std::string> extra;
    int pages;
    int code;
    std::string result;  // expected result text; a trailing '*' matches a prefix
  };
  const fs::path rel_dir = "relative/folder";
  const Row rows[] = {
      {"settings", saves_.string(), {}, 1, 0, "OK" + (saves_ / "s_T.pdf").string()},
      {"set by port with plus",
       saves_.string(),
       {"+19170"},
       1,
       0,
       "OK" + (set_saves_ / "set_T.pdf").string()},
      {"letters select the settings",
       saves_.string(),
       {"abc"},
       1,
       0,
       "OK" + (saves_ / "s_T (2).pdf").string()},
      {"empty folder", "", {}, 1, 1, "E:存檔資料夾無法使用：*"},
      {"relative folder", rel_dir.string(), {}, 1, 1, "E:存檔資料夾無法使用：*"},
      {"zero pages", saves_.string(), {}, 0, 1, "E:這份 PDF 沒有任何頁面"},
      {"set on a folder with a NUL", saves_.string(), {"19171"}, 1, 1, "E:存檔資料夾無法使用：*"},
      // The bad line's port is no set: the settings are used.
      {"set on a bad line",
       saves_.string(),
       {"19169"},
       1,
       0,
       "OK" + (saves_ / "s_T (3).pdf").string()},
      // A NUL makes the setting invalid: its default, the home folder here.
      {"settings folder with a NUL",
       saves_.string() + "\0x"s,
       {},
       1,
       0,
       "OK" + (env_.root() / "home" / "s_T.pdf").string()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::write_file(env_.data() / "config.txt", "dir=" + row.dir + "\nrule=s_{名稱}\n");
    fs::path job = inbox_ / "job.quick";
    fs::path result = env_.data() / "work" / "r.txt";
    testsupport::write_file(job, small_pdf(row.pages, "T"));
    fs::remove(result);
    std::vector<std::string> argv = {testsupport::exe_path().string(), "--quick", job.string(),
                                     result.string()};
    argv.insert(argv.end(), row.extra.begin(), row.extra.end());
    EXPECT_EQ(testsupport::run_command(argv), row.code);
    std::string text = testsupport::read_file(result);
    if (row.result.back() == '*')
      EXPECT_EQ(text.rfind(row.result.substr(0, row.result.size() - 1), 0), 0u) << text;
    else
      EXPECT_EQ(text, row.result);
    EXPECT_EQ(fs::exists(job), row.code != 0);  // removed only once saved
    EXPECT_FALSE(fs::exists(rel_dir));
  }

  // Fewer than two arguments: exit 2 and no result file.
  fs::path lone = env_.data() / "work" / "lone.txt";
  EXPECT_EQ(testsupport::run_command({testsupport::exe_path().string(), "--quick", lone.string()}),
            2);
  EXPECT_FALSE(fs::exists(lone));
}

// The child on a disk that fills: its result says so in the program's
// words, naming the folder (the result is written into work/ too), the job
// stays for the agent, and no piece of the save is left.
TEST_F(QuickSaveTest, FullDiskIsSaidNamingTheFolder) {
  const fs::path work = env_.data() / "work";
  std::string padding;
  for (int i = 0; i < 8000; ++i) padding += "% " + std::to_string(i * 7919) + " padding\n";
  const std::string text = padding + "BT /F1 24 Tf 72 700 Td (Big) Tj ET";
  const std::string job_bytes = util::pdf_file_from_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
       testsupport::stream_object(text)});
  ASSERT_GT(job_bytes.size(), 96u << 10);
  for (bool work_full : {false, true}) {
    SCOPED_TRACE(work_full ? "work full" : "save folder full");
    fs::create_directories(saves_);
    fs::create_directories(work);
    testsupport::SmallDisk disk(work_full ? work : saves_, 64);
    if (!disk.mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
    testsupport::write_file(env_.data() / "config.txt",
                            "dir=" + saves_.string() + "\nrule=s_{名稱}\n");
    const fs::path job = inbox_ / "job.quick";
    testsupport::write_file(job, job_bytes);
    const fs::path result = work / "r.txt";
    EXPECT_EQ(testsupport::run_command(
                  {testsupport::exe_path().string(), "--quick", job.string(), result.string()}),
              1);
    EXPECT_EQ(testsupport::read_file(result),
              "E:磁碟空間不足，無法寫入：" + (work_full ? work : saves_).string());
    EXPECT_EQ(testsupport::read_file(job), job_bytes);
    fs::remove(result);
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_TRUE(fs::is_empty(saves_));
  }
}

// A crop with the quick-save options, of files whose last trailer other
// programs left broken but PDFium opens: the child saves the crop.
TEST_F(QuickSaveTest, CropOfFilesWithABrokenLastTrailerIsSaved) {
  testsupport::write_file(env_.data() / "config.txt",
                          "dir=" + saves_.string() +
                              "\nrule=c_{名稱}\nquick_opts=1\ncrop_on=1\ncrop_w=120\ncrop_h=120\n");
  const std::string plain = testsupport::one_page_pdf("Kept");
  struct Row {
    const char* name;
    std::string pdf;
  };
  const Row rows[] = {
      {"no dictionary", testsupport::with_update(plain, "0 1\n0000000000 65535 f \n", "")},
      {"120,000 nested arrays",
       testsupport::with_update(plain, "0 1\n0000000000 65535 f \n",
                                "<< /Size 6 /Root 1 0 R /Prev PREV /X " + std::string(120000, '[') +
                                    std::string(120000, ']') + " >>")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path job = inbox_ / "job.quick", result = env_.data() / "work" / "r.txt";
    testsupport::write_file(job, row.pdf);
    fs::remove(result);
    ASSERT_EQ(testsupport::run_command(
                  {testsupport::exe_path().string(), "--quick", job.string(), result.string()}),
              0);
    const std::string text = testsupport::read_file(result);
    ASSERT_EQ(text.rfind("OK", 0), 0u) << text;
    const fs::path saved = text.substr(2);
    EXPECT_NE(testsupport::pdf_text(saved).find("Kept"), std::string::npos);
    std::string info;
    testsupport::run_command({"pdfinfo", saved.string()}, &info);
    EXPECT_NE(info.find("Page size:       340.15"), std::string::npos) << info;
    fs::remove(saved);
  }
}

}  // namespace
