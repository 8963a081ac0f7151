// The real window under a virtual X server, driven by xdotool: a document
// given on the command line, one click on "💾 儲存 PDF", and the file in the
// save folder, read back by poppler.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <regex>
#include <string>

#include "app/theme.h"
#include "support/commands.h"
#include "support/polling.h"
#include "support/test_env.h"
#include "support/ui_trace.h"
#include "support/x_window_fixture.h"
#include "util/test_pdf_writer.h"

#include <optional>
#include <utility>
#include <vector>
#include "platform/process.h"
#include "support/virtual_display.h"
#include "util/result.h"
// Last: Xlib defines macros (Status, None) that clash with names above.
#include <X11/X.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
namespace app {
namespace {

namespace fs = std::filesystem;
using testsupport::UiTrace;

class SaveClick : public testsupport::WindowTest {
 protected:
  SaveClick() : WindowTest({"xdotool"}) {}
};

TEST_F(SaveClick, DocumentFromTheCommandLineSavedByTheMainButton) {
  const fs::path out = env.root() / "存檔";
  testsupport::write_file(env.data() / "config.txt", "dir=" + out.string() + "\nafter=0\n");
  const fs::path doc = env.root() / "報告.pdf";
  testsupport::write_file(doc, util::write_test_pdf(util::numbered_test_pages(3)));

  auto window = start_window({doc.string()});
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->wait_for(
      [](const UiTrace& t) {
        const auto button = t.find("💾 儲存 PDF");
        return t.contains("(row) 報告") && button && button->enabled;
      },
      "the document listed and the main button enabled"));
  ASSERT_TRUE(window->ready());
  // The main button is filled with the accent colour once the document is
  // in (greyed out before), where the trace places it.
  ASSERT_TRUE(window->settle(600, 400));
  const auto button = window->trace().find("💾 儲存 PDF");
  ASSERT_TRUE(button);
  const auto picture = window->grab();
  ASSERT_TRUE(picture);
  const Rgba accent = kThemePalette[3].accent;
  const uint8_t* p =
      &picture->pixels[(size_t(button->y0 + 3) * picture->width + size_t(button->x0 + 6)) * 4];
  EXPECT_EQ((Rgba{p[0], p[1], p[2], 255}), accent);

  const fs::path saved = out / "報告.pdf";
  ASSERT_TRUE(window->click("💾 儲存 PDF", [&](const UiTrace& t) {
    return t.find("儲存中…").has_value() || fs::exists(saved);
  }));
  ASSERT_TRUE(testsupport::wait_until([&] { return fs::exists(saved); }, std::chrono::seconds(60)));
  std::string info;  // placed by a rename: complete once it is there
  ASSERT_EQ(testsupport::run_command({"pdfinfo", saved.string()}, &info), 0);
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+3\n)"))) << info;
  // Nothing else was written: one click, one file.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);

  EXPECT_EQ(window->terminate(), 0);
  // The save was recorded in recent.txt.
  EXPECT_NE(testsupport::read_file(env.data() / "recent.txt").find(saved.string()),
            std::string::npos);
}

}  // namespace
}  // namespace app
