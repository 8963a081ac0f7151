// A received job whose opening kills the window does not lock the window
// out: the real window dies on it (a test hook aborts the process once the
// job is noted in hand, as a crash in PDFium would), and the next start
// sets it aside, says so naming it, and opens the other jobs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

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

class WindowSetAside : public testsupport::WindowTest {
 protected:
  WindowSetAside() : WindowTest({"timeout"}) {}

  std::vector<fs::path> notes() const {
    std::vector<fs::path> found;
    for (const auto& p : testsupport::files_in(env.data(), ".txt"))
      if (p.filename().string().starts_with("in_hand_")) found.push_back(p);
    return found;
  }
};

std::string pdf_titled(const std::string& title) {
  util::TestPdfDocument doc = util::numbered_test_pages(1, 300, 200);
  doc.title = title;
  return util::write_test_pdf(doc);
}

TEST_F(WindowSetAside, AJobThatKilledTheWindowIsSetAsideAtTheNextStart) {
  const fs::path inbox = env.data() / "inbox";
  const fs::path bad = inbox / "1797000000000000001_1_1.pdf";
  const fs::path fine = inbox / "1797000000000000002_1_2.pdf";
  const std::string bad_bytes = pdf_titled("Inner");
  testsupport::write_file(bad, bad_bytes);
  ASSERT_TRUE(util::write_job_name(bad, "季報 壞檔"));
  testsupport::write_file(fine, pdf_titled("Fine"));
  // The hook stays on for both starts: opening the job again would abort again.
  const testsupport::EnvPairs crash = {{"ZEDID_ABORT_IN_HAND", "壞檔"}};

  auto first = start_window({}, crash);
  ASSERT_TRUE(first.has_value());
  const platform::ExitStatus died = first->child().wait_for(std::chrono::seconds(30));
  ASSERT_FALSE(died.timed_out) << "the window did not die on the job";
  EXPECT_EQ(died.signal, SIGABRT);
  EXPECT_EQ(notes().size(), 1u);
  EXPECT_TRUE(fs::exists(bad));

  auto second = start_window({}, crash);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->wait_for(
      [](const UiTrace& t) {
        return t.contains("(row) Fine") && t.contains("「季報 壞檔」上次開啟時視窗意外結束");
      },
      "the other job listed and the notice naming the one set aside"));
  EXPECT_FALSE(second->trace().contains("(row) 季報"));
  // Set aside under its name, whole, where the user can open it by hand.
  const fs::path aside = env.data() / "set-aside" / "季報 壞檔.pdf";
  EXPECT_EQ(testsupport::read_file(aside), bad_bytes);
  EXPECT_FALSE(fs::exists(bad));
  EXPECT_FALSE(fs::exists(util::job_name_path(bad)));
  EXPECT_EQ(second->terminate(), 0);
  // Ended in good order: no note is left for a third start.
  EXPECT_EQ(notes(), std::vector<fs::path>{});
  EXPECT_TRUE(fs::exists(aside));
}

}  // namespace
}  // namespace app
