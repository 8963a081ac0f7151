// The real window ended by SIGTERM as soon as the last part of a split is
// in the save folder: the set was whole, so every part stays, the save is
// recorded among the recent outputs, and the received job, output, leaves
// the inbox.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/process.h"
#include "support/polling.h"
#include "support/test_env.h"
#include "support/ui_trace.h"
#include "support/x_window_fixture.h"
#include "util/job_name_file.h"
#include "util/test_pdf_writer.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testsupport::UiTrace;

class SplitStopClick : public testsupport::WindowTest {
 protected:
  SplitStopClick() : WindowTest({"timeout", "xdotool"}) {}
};

TEST_F(SplitStopClick, SigtermOnceEveryPartIsInKeepsAndRecordsThem) {
  constexpr size_t kParts = 242;
  const fs::path out = env.root() / "存檔";
  const fs::path job = env.data() / "inbox" / "1797000000000000001_1_1.pdf";
  testsupport::write_file(job, util::write_test_pdf(util::numbered_test_pages(int(kParts))));
  ASSERT_TRUE(util::write_job_name(job, "年報"));
  // Split every page, into `out`, nothing opened after; page numbers give
  // every part some work.
  testsupport::write_file(
      env.data() / "config.txt",
      "dir=" + out.string() + "\nafter=0\nrule={名稱}\nsplit=1\nsplit_n=1\nnum_on=1\n");
  auto window = start_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->wait_for([](const UiTrace& t) { return t.contains("(row) 年報"); },
                               "the job listed"));
  // The save may be over before a frame shows its busy text.
  ASSERT_TRUE(window->click("💾 儲存 PDF", [](const UiTrace& t) {
    return t.find("儲存中…").has_value() || t.contains("已儲存 242 份");
  }));
  // Polled closely: the end comes as soon after the last part as it can.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (testsupport::files_in(out, ".pdf").size() < kParts &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(testsupport::files_in(out, ".pdf").size(), kParts) << "the split never ended";
  kill(window->pid(), SIGTERM);
  const platform::ExitStatus st = window->child().wait_for(std::chrono::seconds(10));
  ASSERT_TRUE(st.exited) << "the window is still there 10 s after SIGTERM";
  EXPECT_EQ(st.code, 0);

  EXPECT_EQ(testsupport::files_in(out, ".pdf").size(), kParts);
  // The recent list keeps the newest of them.
  const std::string recent = testsupport::read_file(env.data() / "recent.txt");
  EXPECT_NE(recent.find("年報_242.pdf"), std::string::npos) << recent;
  EXPECT_FALSE(fs::exists(job));  // output: it is done with
}

}  // namespace
}  // namespace app
