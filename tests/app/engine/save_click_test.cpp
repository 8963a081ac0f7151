// The real window under a virtual X server, driven by xdotool: a document
// given on the command line, one click on "💾 儲存 PDF", and the file in the
// save folder, read back by poppler.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/theme.h"
#include "platform/process.h"
#include "support/commands.h"
#include "support/test_env.h"
#include "support/virtual_display.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"

// Last: Xlib defines macros (Status, None) that clash with names above.
#include <X11/X.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x_window.h"

namespace app {
namespace {

namespace fs = std::filesystem;

TEST(SaveClick, DocumentFromTheCommandLineSavedByTheMainButton) {
  if (!platform::find_program("Xvfb") || !platform::find_program("xdotool"))
    GTEST_SKIP() << "no Xvfb or xdotool";
  testsupport::IsolatedEnv env;
  testsupport::VirtualDisplay xvfb;
  ASSERT_TRUE(xvfb.start());
  const std::string& display = xvfb.display();

  const fs::path out = env.root() / "存檔";
  testsupport::write_file(env.data() / "config.txt", "dir=" + out.string() + "\nafter=0\n");
  const fs::path doc = env.root() / "報告.pdf";
  testsupport::write_file(doc, util::write_test_pdf(util::numbered_test_pages(3)));

  platform::SpawnOptions o;
  o.argv = {testsupport::exe_path().string(), doc.string()};
  o.env_set = xvfb.window_env(env.root());
  o.die_with_parent = true;
  auto window = platform::spawn(o);
  ASSERT_TRUE(window);

  Display* d = XOpenDisplay(display.c_str());
  ASSERT_TRUE(d);
  ::Window w = find_window(d);
  ASSERT_NE(w, 0u);
  // The main button is filled with the accent colour once the document is
  // in (greyed out before): find its rows in a column near its left edge.
  const Rgba accent = kThemePalette[3].accent;
  // The first frames may still show the bar at its starting height.
  int top = -1, bottom = -1;
  for (int attempt = 0; attempt < 300 && bottom - top < 30; ++attempt) {
    top = bottom = -1;
    for (int y = 700; y < 820; ++y) {
      if (window_pixel(d, w, 16, y) == accent) {
        if (top < 0) top = y;
        bottom = y;
      }
    }
    if (bottom - top < 30) usleep(50000);
  }
  ASSERT_GE(bottom - top, 30) << "the main button never became ready";
  const std::string id = std::to_string(w);
  ASSERT_EQ(testsupport::run_command({"xdotool", "mousemove", "--window", id, "40",
                                      std::to_string((top + bottom) / 2), "click", "1"},
                                     nullptr, {{"DISPLAY", display}}),
            0);

  const fs::path saved = out / "報告.pdf";
  for (int i = 0; i < 300 && !fs::exists(saved); ++i) usleep(50000);
  ASSERT_TRUE(fs::exists(saved));
  std::string info;  // placed by a rename: complete once it is there
  ASSERT_EQ(testsupport::run_command({"pdfinfo", saved.string()}, &info), 0);
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+3\n)"))) << info;
  // Nothing else was written: one click, one file.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);

  XCloseDisplay(d);
  kill(window->pid(), SIGTERM);
  platform::ExitStatus st = window->wait_for(std::chrono::seconds(20));
  EXPECT_TRUE(st.exited && st.code == 0);
  // The save was recorded in recent.txt.
  EXPECT_NE(testsupport::read_file(env.data() / "recent.txt").find(saved.string()),
            std::string::npos);
}

}  // namespace
}  // namespace app
