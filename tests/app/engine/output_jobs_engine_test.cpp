// The output jobs on the real engine, outputs read back by poppler: saving,
// splitting every N pages and by ranges, page images, saving under a name
// chosen in a (stub) zenity dialog through the window's real Services, and
// printing to a queue of a private CUPS scheduler.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/apply.h"
#include "app/documents/documents_state.h"
#include "app/intent.h"
#include "app/output/output_intents.h"
#include "app/output/output_jobs.h"
#include "app/output/output_state.h"
#include "app/services.h"
#include "app/ui_event.h"
#include "app/window/status_state.h"
#include "config/app_config.h"
#include "config/output_options.h"
#include "config/recent_outputs.h"
#include "config/shared_types.h"
#include "pdfium/components.h"
#include "platform/cups.h"
#include "support/bulky_pdf.h"
#include "support/commands.h"
#include "support/page_refs.h"
#include "support/polling.h"
#include "support/private_cupsd.h"
#include "support/small_disk.h"
#include "support/test_env.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// The command must exit with 0. On failure, the message names the program and its last argument,
// and whatever output was captured is still returned.
std::string tool(const std::vector<std::string>& argv) {
  std::string out;
  EXPECT_EQ(testsupport::run_command(argv, &out), 0) << argv[0] << " " << argv.back();
  return out;
}

// The count is taken from pdfinfo's "Pages:" line; -1 means the line was not found.
int page_count_of(const fs::path& pdf) {
  std::smatch m;
  std::string info = tool({"pdfinfo", pdf.string()});
  return std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))")) ? std::stoi(m[1]) : -1;
}

// The "Page <k>" lines of the file, in order, as numbers.
std::vector<int> page_numbers_in(const fs::path& pdf) {
  // The "-" sends pdftotext's text to stdout, where each "Page <k>" printed on a numbered test
  // page is read back.
  std::string text = tool({"pdftotext", pdf.string(), "-"});
  std::vector<int> found;
  std::regex re(R"(Page (\d+))");
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
    found.push_back(std::stoi((*it)[1]));
  return found;
}

using testsupport::pages;

// Each test writes a 5-page numbered source PDF and an output folder under its own temporary
// directory. The jobs run on the real output engine, and work_files lets a test check that a job
// leaves nothing in the work folder.
class OutputJobsEngine : public ::testing::Test {
 protected:
  // The components set-up keeps its folder for the life of the process.
  static void SetUpTestSuite() {
    // The environment lives on the heap so it outlasts every test in the suite; TearDownTestSuite
    // deletes it. The components are extracted once into it.
    components_env_ = new testsupport::IsolatedEnv;
    auto folder = pdfium::extract_embedded_components();
    ASSERT_TRUE(folder.ok()) << folder.error().text;
  }
  static void TearDownTestSuite() {
    delete components_env_;
    components_env_ = nullptr;
  }
  void SetUp() override {
    source = dir.path() / "src.pdf";
    testsupport::write_file(source, util::write_test_pdf(util::numbered_test_pages(5)));
    out = dir.path() / "存檔";
    fs::create_directories(out);
  }
  fs::path work() const { return components_env_->data() / "work"; }
  // A missing work folder counts as zero files.
  size_t work_files() const {
    if (!fs::exists(work())) return 0;
    return size_t(std::distance(fs::directory_iterator(work()), fs::directory_iterator()));
  }
  // One document with all five pages and one page list, as run_save_documents takes them.
  SaveJob save_job() {
    SaveJob j;
    j.documents = {{"Microsoft Word - 報告", pages(source, 5)}};
    j.folder = out;
    j.page_lists = {pages(source, 5)};
    return j;
  }

  static testsupport::IsolatedEnv* components_env_;
  testsupport::TempDir dir;
  fs::path source, out;
  OutputEngine engine = real_output_engine();
};

testsupport::IsolatedEnv* OutputJobsEngine::components_env_ = nullptr;

// With page range 2-5, the single output is named after the title with its prefix cleaned off.
// Splitting every 2 pages turns the 4 chosen pages into parts _01 with 2 and 3, and _02 with 4 and
// 5.
TEST_F(OutputJobsEngine, SaveWholeAndSplit) {
  SaveJob job = save_job();
  job.options.page_range = "2-5";
  JobFinished r = run_save_documents(job, engine);
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.outputs, std::vector<fs::path>{out / "報告.pdf"});
  EXPECT_EQ(page_numbers_in(r.outputs[0]), (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(r.message.rfind("已儲存 報告.pdf（", 0), 0u) << r.message;

  job.split = 1;
  job.split_n = 2;
  r = run_save_documents(job, engine);
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.outputs, (std::vector<fs::path>{out / "報告_01.pdf", out / "報告_02.pdf"}));
  EXPECT_EQ(page_numbers_in(r.outputs[0]), (std::vector<int>{2, 3}));
  EXPECT_EQ(page_numbers_in(r.outputs[1]), (std::vector<int>{4, 5}));
  EXPECT_EQ(r.message.rfind("已儲存 2 份（共 ", 0), 0u) << r.message;

  job.split = 2;
  // The ranges are counted within the chosen pages, and the full-width comma separates them. So
  // 1-3 is source pages 2 to 4, and 4 is source page 5, named by the range text.
  job.split_ranges = "1-3，4";  // counts the chosen pages 2-5
  r = run_save_documents(job, engine);
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.outputs, (std::vector<fs::path>{out / "報告_第1-3頁.pdf", out / "報告_第4頁.pdf"}));
  EXPECT_EQ(page_count_of(r.outputs[0]), 3);
  EXPECT_EQ(page_numbers_in(r.outputs[1]), (std::vector<int>{5}));
  tool({"qpdf", "--check", r.outputs[0].string()});
  EXPECT_EQ(work_files(), 0u);
}

// A split is whole or absent: into a folder that fills, it keeps no part
// and says so; once room is made, the retry names its parts as a first
// save would (no "(2)" beside stale parts).
TEST_F(OutputJobsEngine, ASplitIntoAFolderThatFillsKeepsNoPartAndTheRetryNamesItsPartsAfresh) {
  const fs::path bulky = dir.path() / "大報表.pdf";
  // Five pages of about 290 KiB of text: each part takes about 170 KiB.
  testsupport::write_file(bulky, testsupport::bulky_pdf(5, 4500));
  const fs::path small = dir.path() / "小資料夾";
  // When no private file system can be mounted, the test is skipped.
  testsupport::SmallDisk disk(small, 2400);
  if (!disk.mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
  // Room for three parts while this takes the rest.
  const fs::path filler = small / "佔位.bin";
  testsupport::write_file(filler, std::string(1800 * 1024, 'x'));

  SaveJob job;
  job.documents = {{"大報表", pages(bulky, 5)}};
  job.folder = small;
  job.split = 1;
  job.split_n = 1;
  job.page_lists = {job.documents[0].pages};
  // Splitting every page makes five parts, more than the filled disk can hold. The job fails with
  // the disk-full message plus kPartsRemovedText, and only the filler is left in the folder.
  JobFinished r = run_save_documents(job, engine);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.message, "大報表：磁碟空間不足，無法寫入：" + small.string() + kPartsRemovedText);
  EXPECT_TRUE(r.outputs.empty());
  EXPECT_EQ(testsupport::files_in(small), std::vector<fs::path>{filler});
  EXPECT_EQ(work_files(), 0u);

  fs::remove(filler);
  // After the filler is removed, the retry numbers its parts 01 to 05, as a first save would.
  r = run_save_documents(job, engine);
  ASSERT_TRUE(r.ok) << r.message;
  std::vector<fs::path> expected;
  for (const char* k : {"01", "02", "03", "04", "05"})
    expected.push_back(small / (std::string("大報表_") + k + ".pdf"));
  EXPECT_EQ(r.outputs, expected);
  EXPECT_EQ(testsupport::files_in(small), expected);
  EXPECT_EQ(page_numbers_in(expected[4]), std::vector<int>{});  // "Big5", no "Page"
  tool({"qpdf", "--check", expected[4].string()});
}

TEST_F(OutputJobsEngine, PageImagesBothFormats) {
  ImageExportJob job;
  job.name = "圖";
  job.pages = pages(source, 2);
  job.folder = out;
  // Format 0 writes .png and 1 writes .jpg, each numbered _001 and up. The low dpi keeps the
  // images small.
  job.dpi = 36;
  job.page_lists = {job.pages};
  for (uint8_t format : {uint8_t(0), uint8_t(1)}) {
    job.format = format;
    JobFinished r = run_export_page_images(job, engine);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "已輸出 2 張圖片");
    const std::string ext = format == 0 ? ".png" : ".jpg";
    ASSERT_EQ(r.outputs, (std::vector<fs::path>{out / ("圖_001" + ext), out / ("圖_002" + ext)}));
    // These are the standard PNG and JPEG file signatures, checked on the second image.
    const std::string magic = format == 0 ? "\x89PNG" : "\xFF\xD8\xFF";
    EXPECT_EQ(testsupport::read_file(r.outputs[1]).substr(0, magic.size()), magic);
  }
  // A range past the 2 pages fails with a message naming the range and the total, and still leaves
  // no work files.
  job.options.page_range = "9";
  JobFinished bad = run_export_page_images(job, engine);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.message, "頁面範圍「9」看不懂或超過總頁數 2");
  EXPECT_EQ(work_files(), 0u);
}

// The window's own Services: the save dialog is a zenity stub on PATH that
// notes its arguments and answers with a path; the job runs on its thread
// and reports through the event channel.
TEST_F(OutputJobsEngine, SaveAsThroughTheDialogService) {
  const fs::path bin = dir.path() / "bin", args = dir.path() / "zenity-args";
  const fs::path chosen = dir.path() / "選的" / "報價單.pdf";
  fs::create_directories(chosen.parent_path());
  // The script writes its arguments one per line into the args file and prints the chosen path as
  // its answer.
  testsupport::write_file(bin / "zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args.string() +
                                              "'\necho '" + chosen.string() + "'\n");
  ASSERT_EQ(chmod((bin / "zenity").c_str(), 0755), 0);
  testsupport::ScopedEnv path;
  path.set("PATH", bin.string() + ":/usr/bin:/bin");

  Services sv = default_services();
  std::vector<fs::path> opened;
  // Opening a file is recorded instead of run, and the config is not written.
  sv.shell_open = [&](const fs::path& p, JobLink) { opened.push_back(p); };
  sv.save_config = [](const config::AppConfig&) {};
  AppState s;
  auto [sender, receiver] = EventChannel::make();
  s.event_sender = std::move(sender);
  s.event_receiver = std::move(receiver);
  s.config = config::default_app_config();
  s.config.dir = out.string();
  // The range 4-5 must reach the save job, and the dialog should open in out, pre-filled with the
  // cleaned title.
  s.config.options.page_range = "4-5";
  s.docs.documents.push_back({"Microsoft Word - 報價單", pages(source, 5), false});

  Intent click = OutputIntent(SaveAsChosenName{});
  apply_intent(s, sv, click);
  // Events until the job has reported.
  for (int i = 0; i < 300 && !s.docs.documents[0].exported; ++i) {
    while (auto e = s.event_receiver.try_recv()) apply_event(s, sv, std::move(*e));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  sv.finish_jobs(false);
  ASSERT_TRUE(s.docs.documents[0].exported);
  EXPECT_NE(testsupport::read_file(args).find("--filename=" + out.string() + "/報價單.pdf\n"),
            std::string::npos);
  ASSERT_FALSE(s.status.messages.empty());
  EXPECT_EQ(s.status.messages.back().message, "已儲存 報價單.pdf");
  EXPECT_FALSE(s.status.busy_text);
  EXPECT_EQ(page_numbers_in(chosen), (std::vector<int>{4, 5}));
  EXPECT_EQ(s.output.last_outputs, std::vector<fs::path>{chosen});
  EXPECT_EQ(opened, std::vector<fs::path>{chosen});  // the default after-save action
  // The saved file is also added to the recent outputs.
  auto recent = config::load_recent_outputs();
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].path, chosen);
}

TEST_F(OutputJobsEngine, PrintToAQueueOfAPrivateScheduler) {
  // The private CUPS scheduler is shared by the tests, and the test is skipped when it cannot
  // start.
  if (!testsupport::shared_cupsd().available())
    GTEST_SKIP() << testsupport::shared_cupsd().why_not();
  platform::QueueSetup q;
  q.name = "Paper";
  q.info = "紙本印表機";
  q.device_uri = "file:///dev/null";
  q.ppd = std::string(platform::passthrough_ppd());
  // The queue prints to /dev/null through the passthrough PPD.
  ASSERT_TRUE(platform::add_modify_cups_queue(q).ok());
  ASSERT_EQ(testsupport::shared_cupsd().tool({"cupsdisable", "Paper"}), 0);  // keeps the job

  PrintJob job;
  job.name = "Microsoft Word - 報價單";
  job.pages = pages(source, 5);
  job.options.page_range = "1-3";
  job.printer = {"紙本印表機", 2, false, true};
  job.page_lists = {job.pages};
  JobFinished r = run_print_to_paper(job, engine);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.message, "已送出 3 頁到 紙本印表機");
  EXPECT_TRUE(r.outputs.empty());
  EXPECT_EQ(r.page_lists.size(), 1u);
  // The job is looked up as id 1 on the private scheduler. Its attributes carry the title
  // uncleaned, 2 copies and monochrome.
  auto attrs = platform::cups_job_attributes(1);
  ASSERT_TRUE(attrs.ok()) << attrs.error().text;
  EXPECT_EQ((*attrs)["job-name"], "Microsoft Word - 報價單");
  EXPECT_EQ((*attrs)["copies"], "2");
  EXPECT_EQ((*attrs)["print-color-mode"], "monochrome");
  // The spooled file holds only the 3 pages of the range.
  const fs::path spooled = testsupport::shared_cupsd().spool() / "d00001-001";
  ASSERT_TRUE(fs::exists(spooled));
  EXPECT_EQ(page_count_of(spooled), 3);
  EXPECT_EQ(work_files(), 0u);

  // A printer name that no queue has makes the job fail with a message, and it still leaves no
  // work files.
  job.printer.printer_name = "沒有這台";
  r = run_print_to_paper(job, engine);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.message.empty());
  EXPECT_EQ(work_files(), 0u);
}

}  // namespace
}  // namespace app
