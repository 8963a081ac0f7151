// The real window under a virtual X server: `quorvel-pdf --shot` per theme,
// a screenshot that cannot be written, and the inbox left alone.
// Each run is bounded by `timeout`; a run takes about a second.
#include <gtest/gtest.h>
#include <signal.h>
#include <stb_image.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/theme.h"
#include "gui/screenshot.h"
#include "platform/process.h"
#include "support/commands.h"
#include "support/ocr.h"
#include "support/polling.h"
#include "support/private_cupsd.h"
#include "support/stream_object.h"
#include "support/test_env.h"
#include "support/ui_trace.h"
#include "support/virtual_display.h"
#include "support/x_window_fixture.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"
#include "util/unique_fd.h"

// Last: Xlib defines macros (Status, None) that clash with names above.
#include <X11/X.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace app {
namespace {

namespace fs = std::filesystem;

// A CUPS server that is not there: the probe answers "no printers" at once.
class WindowE2E : public testsupport::WindowTest {
 protected:
  WindowE2E() : WindowTest({"timeout"}) {}
};

using testsupport::UiTrace;

struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
  Rgba at(int x, int y) const {
    const unsigned char* p = &px[(size_t(y) * w + x) * 4];
    return Rgba{p[0], p[1], p[2], p[3]};
  }
};

Picture load(const fs::path& p) {
  Picture pic;
  int n = 0;
  unsigned char* data = stbi_load(p.c_str(), &pic.w, &pic.h, &n, 4);
  if (data) {
    pic.px.assign(data, data + size_t(pic.w) * pic.h * 4);
    stbi_image_free(data);
  }
  return pic;
}

bool near(Rgba a, Rgba b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

class ScreenshotPerTheme : public WindowE2E, public ::testing::WithParamInterface<int> {};

TEST_P(ScreenshotPerTheme, BackgroundsAndChineseText) {
  const int t = GetParam();
  const ThemeRow& row = kThemePalette[size_t(t)];
  fs::path out = env.root() / ("theme" + std::to_string(t) + ".png");
  ASSERT_EQ(run_window({"--shot", out.string(), "--set", "theme=" + std::to_string(t)}), 0);
  Picture pic = load(out);
  ASSERT_EQ(pic.w, 1220);
  ASSERT_EQ(pic.h, 820);
  EXPECT_EQ(pic.at(100, 400), row.panel_bg);   // documents panel
  EXPECT_EQ(pic.at(1100, 3), row.panel_bg);    // options panel, above its first row
  EXPECT_EQ(pic.at(555, 650), row.panel_bg);   // centre, below the card
  EXPECT_EQ(pic.at(600, 812), row.window_bg);  // action bar
  // The card's Chinese lines are drawn: many pixels off the background in
  // the text rows, and the headline in the failure colour (no printers).
  int ink = 0;
  bool failure_seen = false, accent_seen = false;
  for (int y = 30; y < 270; ++y) {
    for (int x = 240; x < 880; ++x) {
      Rgba c = pic.at(x, y);
      if (!near(c, row.panel_bg, 8)) ++ink;
      failure_seen = failure_seen || (y > 110 && y < 140 && near(c, row.failure, 12));
      accent_seen = accent_seen || near(c, row.accent, 12);
    }
  }
  EXPECT_GT(ink, 3000);
  EXPECT_TRUE(failure_seen);
  EXPECT_TRUE(accent_seen);
  // Screenshot mode leaves no config.txt behind.
  EXPECT_FALSE(fs::exists(env.data() / "config.txt"));
}

INSTANTIATE_TEST_SUITE_P(Themes, ScreenshotPerTheme, ::testing::Values(0, 1, 2, 3));

TEST_F(WindowE2E, ScreenshotThatCannotBeWrittenFailsTheRun) {
  fs::path txt = env.root() / "out.txt";
  EXPECT_EQ(run_window({"--shot", txt.string()}), 1);
  EXPECT_FALSE(fs::exists(txt));
  EXPECT_EQ(run_window({"--shot", (env.root() / "missing/dir/x.png").string()}), 1);
}

TEST_F(WindowE2E, ScreenshotLeavesTheInboxAlone) {
  testsupport::write_file(env.data() / "inbox" / "job.pdf", "%PDF-1.4\n%%EOF\n");
  fs::path out = env.root() / "x.png";
  EXPECT_EQ(run_window({"--shot", out.string()}), 0);
  EXPECT_TRUE(fs::exists(env.data() / "inbox" / "job.pdf"));
}

// ---- documents reaching the list ----

std::string pdf_with(int pages, const std::string& title) {
  util::TestPdfDocument doc = util::numbered_test_pages(pages, 300, 200);
  doc.title = title;
  return util::write_test_pdf(doc);
}

// Whether the process holds an flock (the window's single-instance lock).
bool holds_flock(pid_t pid) {
  std::string locks = testsupport::read_file("/proc/locks");
  size_t start = 0;
  while (start < locks.size()) {
    size_t end = locks.find('\n', start);
    if (end == std::string::npos) end = locks.size();
    std::string line = locks.substr(start, end - start);
    if (line.find("FLOCK") != std::string::npos &&
        line.find(" " + std::to_string(pid) + " ") != std::string::npos) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

TEST_F(WindowE2E, SecondInstanceHandsOverToTheRunningWindow) {
  auto first = start_window();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(testsupport::wait_until([&] { return holds_flock(first->pid()); }));

  // The second start writes a request file and leaves; the running window
  // reads it, deletes it and takes the files in.
  const fs::path a = env.root() / "Apple.pdf", b = env.root() / "Banana.pdf";
  testsupport::write_file(a, pdf_with(1, ""));
  testsupport::write_file(b, pdf_with(2, ""));
  EXPECT_EQ(testsupport::run_command({testsupport::exe_path().string(), a.string(), b.string()}),
            0);
  EXPECT_TRUE(first->wait_for(
      [](const UiTrace& t) { return t.contains("(row) Apple") && t.contains("(row) Banana"); },
      "both handed-over files listed"));
  bool request_left = false;
  for (const auto& e : fs::directory_iterator(env.data() / "inbox"))
    request_left |= e.path().extension() == ".req";
  EXPECT_FALSE(request_left);

  // SIGTERM is an orderly exit: the settings are written, as on a close.
  EXPECT_EQ(first->terminate(), 0);
  EXPECT_TRUE(fs::exists(env.data() / "config.txt"));
}

// One page that PDFium takes minutes to draw, in little memory: a shading
// whose colour function runs thousands of steps for every pixel.
std::string slow_page_pdf(const std::string& title) {
  std::string steps = "{ pop";
  for (int i = 0; i < 20000; ++i) steps += " dup sin pop";
  steps += " dup dup }";
  const std::string content = "/Sh0 sh";
  util::PdfFileLayout layout;
  layout.info = 6;
  return util::pdf_file_from_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R "
       "/Resources << /Shading << /Sh0 5 0 R >> >> >>",
       testsupport::stream_object(content),
       "<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [300 0 0 200 0 0] "
       "/Function 7 0 R >>",
       "<< /Title (" + title + ") >>",
       testsupport::stream_object("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", steps)},
      layout);
}

TEST_F(WindowE2E, SigtermEndsTheWindowWhileAPageIsBeingDrawn) {
  const fs::path job = env.data() / "inbox" / "20240101_slow.pdf";
  testsupport::write_file(job, slow_page_pdf("Slow"));
  auto window = start_window();
  ASSERT_TRUE(window.has_value());
  // Listed, so its page is asked for: the drawing starts (and never ends
  // before the test does).
  ASSERT_TRUE(window->wait_for([](const UiTrace& t) { return t.contains("(row) Slow"); },
                               "the slow job listed"));

  kill(window->pid(), SIGTERM);
  const platform::ExitStatus st = window->child().wait_for(std::chrono::seconds(10));
  ASSERT_TRUE(st.exited) << "the window is still there 10 s after SIGTERM";
  EXPECT_EQ(st.code, 0);
  const std::string log = testsupport::read_file(env.data() / "log.txt");
  EXPECT_NE(log.find("結束時頁面仍在繪製，不再等候"), std::string::npos) << log;
  // The received job was not output: it stays in the inbox.
  EXPECT_TRUE(fs::exists(job));
}

// One portrait page and, hanging off the catalog, `objects` small objects
// that PDFium never reads but every qpdf run copies: seconds of qpdf for
// any stage (300,000 of them make some 17 MB).
std::string page_with_many_objects(int objects, const std::string& title) {
  std::string big = "[";
  for (int i = 0; i < objects; ++i) big += std::to_string(7 + i) + " 0 R ";
  big += "]";
  const std::string content = "BT /F1 24 Tf 72 720 Td (Many) Tj ET";
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R /Many 5 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R >>",
      testsupport::stream_object(content),
      big,
      "<< /Title (" + title + ") >>"};
  for (int i = 0; i < objects; ++i) bodies.push_back("[" + std::to_string(i) + "]");
  util::PdfFileLayout layout;
  layout.info = 6;
  return util::pdf_file_from_objects(bodies, layout);
}

// Whether the process has a file under `folder` open.
bool has_open_file_in(const fs::path& proc, const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(proc / "fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const std::string target = fs::read_symlink(it->path(), link_ec).string();
    if (!link_ec && target.rfind(folder.string() + "/", 0) == 0) return true;
  }
  return false;
}

// The pid of a running qpdf child of `parent` that has a file of the data
// folder open: a stage of a save or a preview at work, not one of the quick
// questions (qpdf --help=…) asked about qpdf itself.
std::optional<pid_t> qpdf_stage_of(pid_t parent, const fs::path& data) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string stat = testsupport::read_file(it->path() / "stat");
    // "pid (comm) state ppid ..."
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(qpdf)") == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent &&
        state != 'Z' && has_open_file_in(it->path(), data))
      return std::stoi(stat);
  }
  return std::nullopt;
}

std::optional<pid_t> wait_for_qpdf_stage(pid_t parent, const fs::path& data) {
  std::optional<pid_t> found;
  testsupport::wait_until([&] { return (found = qpdf_stage_of(parent, data)).has_value(); },
                          std::chrono::seconds(60));
  return found;
}

// Gone, or a zombie nobody has reaped yet, within 5 s (a signal sent is
// not yet a process ended).
bool ended_soon(pid_t pid) {
  return testsupport::wait_until([pid] { return testsupport::process_ended(pid); },
                                 std::chrono::seconds(5));
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  return names;
}

// With an output option on, the preview of a job runs qpdf; ended then, the
// window ends that run instead of waiting for it, and leaves no working file.
TEST_F(WindowE2E, SigtermWhileAPreviewRunsQpdfEndsItAndLeavesNothingInWork) {
  const fs::path job = env.data() / "inbox" / "20240101_many.pdf";
  testsupport::write_file(job, page_with_many_objects(300000, "Many"));
  auto window = start_window({"--set", "orient=2"});
  ASSERT_TRUE(window.has_value());
  const auto qpdf = wait_for_qpdf_stage(window->pid(), env.data());
  ASSERT_TRUE(qpdf) << "no preview started qpdf";

  kill(window->pid(), SIGTERM);
  const platform::ExitStatus st = window->child().wait_for(std::chrono::seconds(10));
  ASSERT_TRUE(st.exited) << "the window is still there 10 s after SIGTERM";
  EXPECT_EQ(st.code, 0);
  EXPECT_TRUE(ended_soon(*qpdf));
  const std::string log = testsupport::read_file(env.data() / "log.txt");
  EXPECT_NE(log.find("結束時停止了 1 個 qpdf"), std::string::npos) << log;
  EXPECT_EQ(folder_names(env.data() / "work"), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(job));  // not output: kept for the next start
}

void send_xdnd(Display* d, ::Window to, const char* type, ::Window source) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = to;
  ev.xclient.message_type = XInternAtom(d, type, False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(source);
  if (std::string(type) == "XdndEnter") {
    ev.xclient.data.l[1] = 5L << 24;  // protocol version 5, up to three types inline
    ev.xclient.data.l[2] = long(XInternAtom(d, "text/uri-list", False));
  }
  XSendEvent(d, to, False, NoEventMask, &ev);
  XFlush(d);
}

// The _GTK_THEME_VARIANT of a top-level window.
std::optional<std::string> theme_variant(const std::string& display_name, unsigned long window) {
  Display* d = XOpenDisplay(display_name.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> out;
  if (::Window w = ::Window(window)) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_GTK_THEME_VARIANT", False), 0, 64, False,
                           AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
        data) {
      out = std::string(reinterpret_cast<char*>(data), items);
    }
    if (data) XFree(data);
  }
  XCloseDisplay(d);
  return out;
}

TEST_F(WindowE2E, DarkTitleBarPropertyFollowsTheTheme) {
  for (auto [theme, variant] : {std::pair{"0", "dark"}, std::pair{"1", "light"}}) {
    SCOPED_TRACE(theme);
    auto window = start_window({"--set", std::string("theme=") + theme});
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->ready());
    EXPECT_EQ(theme_variant(display_name(), window->id()), variant);
    EXPECT_EQ(window->terminate(), 0);
  }
}

TEST_F(WindowE2E, DropHintWhileFilesAreDraggedOver) {
  auto app_window = start_window();
  ASSERT_TRUE(app_window);
  ASSERT_TRUE(app_window->ready());
  Display* d = XOpenDisplay(display_name().c_str());
  ASSERT_TRUE(d);
  const ::Window w = ::Window(app_window->id());
  const Rgba panel = kThemePalette[3].panel_bg;
  auto wait_for_pixel = [&](auto pred) {
    return testsupport::wait_until(
        [&] {
          const auto pic = app_window->grab();
          if (!pic) return false;
          const uint8_t* p = &pic->pixels[(size_t(400) * pic->width + 100) * 4];
          return pred(Rgba{p[0], p[1], p[2], 255});
        },
        std::chrono::seconds(10));
  };
  EXPECT_TRUE(wait_for_pixel([&](Rgba c) { return c == panel; }));
  ::Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  send_xdnd(d, w, "XdndEnter", source);
  // Black at alpha 160 over the panel.
  EXPECT_TRUE(wait_for_pixel([&](Rgba c) { return std::abs(c.r - panel.r * 95 / 255) <= 3; }));
  send_xdnd(d, w, "XdndLeave", source);
  EXPECT_TRUE(wait_for_pixel([&](Rgba c) { return c == panel; }));
  XDestroyWindow(d, source);
  XCloseDisplay(d);
  EXPECT_EQ(app_window->terminate(), 0);
}

// Letters tesseract reads in the picture (Traditional Chinese and English).

TEST_F(WindowE2E, InboxJobAndCommandLinePdfAppearInTheShot) {
  testsupport::write_file(env.data() / "inbox" / "20240101_job.pdf", pdf_with(2, "Invoice"));
  const fs::path given = env.root() / "Receipt.pdf";
  testsupport::write_file(given, pdf_with(3, "Not this title"));
  const fs::path out = env.root() / "docs.png";
  ASSERT_EQ(run_window({"--shot", out.string(), given.string()},
                       {{"ZEDID_UI_TRACE", trace_file().string()}}),
            0);
  const UiTrace trace = UiTrace::read(trace_file());
  // The shot waits for both: the loaded job and the converted file.
  EXPECT_TRUE(trace.find("文件（2）")) << trace.json();
  EXPECT_TRUE(trace.find("(row) Invoice")) << trace.json();
  EXPECT_TRUE(trace.find("(row) Receipt")) << trace.json();
  EXPECT_TRUE(trace.find("2 頁"));
  EXPECT_TRUE(trace.find("3 頁"));
  EXPECT_FALSE(trace.find("還沒有文件"));

  if (!platform::find_program("tesseract")) GTEST_SKIP() << "no tesseract";
  // The documents panel, read on its own: the page view beside it shows the
  // documents' own text.
  auto picture = testsupport::load_picture(out);
  ASSERT_TRUE(picture);
  const std::string text = testsupport::ocr_text(
      testsupport::part_for_ocr(*picture, 0, 0, 230, 300), env.root(), 6, "chi_tra+eng");
  EXPECT_NE(text.find("Invoice"), std::string::npos) << text;
  EXPECT_NE(text.find("Receipt"), std::string::npos) << text;
  EXPECT_NE(text.find("文件"), std::string::npos) << text;
}

// Clicks by xdotool (real X input) at the rectangles the window reports.
class ClickThrough : public testsupport::WindowTest {
 protected:
  ClickThrough() : WindowTest({"timeout", "xdotool"}) {}
};

TEST_F(ClickThrough, RemoveUndoAndAddThroughTheDialog) {
  const fs::path a = env.root() / "Alpha.pdf", b = env.root() / "Beta.pdf",
                 c = env.root() / "Gamma.pdf";
  testsupport::write_file(a, pdf_with(1, ""));
  testsupport::write_file(b, pdf_with(2, ""));
  testsupport::write_file(c, pdf_with(1, ""));
  // A stand-in dialog that "chooses" Gamma.pdf.
  const fs::path bin = env.root() / "bin";
  fs::create_directories(bin);
  testsupport::write_file(bin / "zenity", "#!/bin/sh\nprintf '%s\\n' '" + c.string() + "'\n");
  ::chmod((bin / "zenity").c_str(), 0755);
  auto window = start_window({a.string(), b.string()},
                             {{"PATH", bin.string() + ":" + std::string(getenv("PATH"))}});
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->wait_for([](const UiTrace& t) { return t.contains("(row) Beta"); },
                               "both files listed"));

  ASSERT_TRUE(window->click(
      "✖",
      [](const UiTrace& t) {
        return !t.contains("(row) Alpha") && t.find("文件（1）").has_value();
      },
      0));  // Alpha's
  ASSERT_TRUE(window->click("↩ 復原", [](const UiTrace& t) { return t.contains("(row) Alpha"); }));
  ASSERT_TRUE(window->click("➕ 加入", [](const UiTrace& t) { return t.contains("(row) Gamma"); }));
  EXPECT_TRUE(window->trace().find("文件（3）"));
  EXPECT_EQ(window->terminate(), 0);
}

// Ended during a save: the save's qpdf run is ended, its working copy
// removed, nothing is placed in the save folder, and the received job
// stays in the inbox for the next start.
TEST_F(ClickThrough, SigtermDuringASaveLeavesNothingInWork) {
  const fs::path out = env.root() / "存檔";
  const fs::path job = env.data() / "inbox" / "20240101_many.pdf";
  testsupport::write_file(job, page_with_many_objects(300000, "Many"));
  // Size reduction on: the save's last qpdf run rewrites every object; the
  // preview leaves the size alone, so qpdf runs for the save only.
  // The save folder and the after-save action are settings, not options
  // that --set takes: config.txt names them.
  testsupport::write_file(env.data() / "config.txt", "dir=" + out.string() + "\nafter=0\n");
  auto window = start_window({"--set", "size=1"});
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->wait_for([](const UiTrace& t) { return t.contains("(row) Many"); },
                               "the job listed"));
  // The save is running once the bar shows its busy text; then its qpdf.
  ASSERT_TRUE(
      window->click("💾 儲存 PDF", [](const UiTrace& t) { return t.find("儲存中…").has_value(); }));
  const auto qpdf = wait_for_qpdf_stage(window->pid(), env.data());
  ASSERT_TRUE(qpdf) << "the save never ran qpdf";
  EXPECT_FALSE(folder_names(env.data() / "work").empty());  // its working copy

  kill(window->pid(), SIGTERM);
  const platform::ExitStatus st = window->child().wait_for(std::chrono::seconds(10));
  ASSERT_TRUE(st.exited) << "the window is still there 10 s after SIGTERM";
  EXPECT_EQ(st.code, 0);
  EXPECT_TRUE(ended_soon(*qpdf));
  const std::string log = testsupport::read_file(env.data() / "log.txt");
  EXPECT_NE(log.find("結束時停止了 1 個 qpdf"), std::string::npos) << log;
  EXPECT_EQ(folder_names(env.data() / "work"), std::vector<std::string>{});
  EXPECT_EQ(folder_names(out), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(job));
}

TEST_F(WindowE2E, PrintedJobReachesTheList) {
  if (!testsupport::shared_cupsd().available())
    GTEST_SKIP() << testsupport::shared_cupsd().why_not();
  // The queue points at a free port where a test agent listens (a real agent
  // may hold the fixed one).
  uint16_t base = 0;
  for (uint16_t p = uint16_t(21000 + getpid() % 20000); p < 62000 && !base; p += 11) {
    util::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(p);
    bool free1 = bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    fd.reset();
    if (free1) base = p;
  }
  ASSERT_NE(base, 0);
  auto& cupsd = testsupport::shared_cupsd();
  ASSERT_EQ(testsupport::run_command({testsupport::exe_path().string(), "--admin-install",
                                      (env.root() / "r.txt").string()}),
            0);
  std::string out;
  ASSERT_EQ(cupsd.tool({"lpadmin", "-p", "Quorvel_PDF", "-v",
                        "socket://127.0.0.1:" + std::to_string(base)},
                       &out),
            0)
      << out;

  platform::SpawnOptions agent_opts;
  agent_opts.argv = {testsupport::exe_path().string(), "--agent"};
  agent_opts.env_set = {{"ZEDID_NOUI", "1"}, {"ZEDID_PORT", std::to_string(base)}};
  agent_opts.env_unset = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
  agent_opts.new_process_group = true;
  agent_opts.die_with_parent = true;
  auto agent = platform::spawn(agent_opts);
  ASSERT_TRUE(agent.ok());

  // A file the window cannot convert but CUPS's filters can print: handed to
  // the virtual queue, it comes back as a print job.
  const fs::path notes = env.root() / "notes.conf";
  testsupport::write_file(notes, "key = value\n設定 = 好\n");
  auto window = start_window({notes.string()}, {{"CUPS_SERVER", cupsd.socket_path().string()},
                                                {"ZEDID_PORT", std::to_string(base)}});
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->wait_for([](const UiTrace& t) { return t.contains("文件（"); },
                               "the documents panel"));

  const fs::path pdf = env.root() / "printed.pdf";
  testsupport::write_file(pdf, pdf_with(4, "Printed Report"));
  ASSERT_EQ(cupsd.tool({"lp", "-d", "Quorvel_PDF", "-t", "第二份 報表", "--", pdf.string()}, &out),
            0)
      << out;
  // Each job is listed under its CUPS job name: the one lp gave, and the
  // file's name the window printed notes.conf under.
  EXPECT_TRUE(window->wait_for(
      [](const UiTrace& t) {
        return t.contains("(row) 第二份 報表") && t.contains("(row) notes.conf") &&
               t.contains("4 頁") && t.contains("文件（2）");
      },
      "both printed jobs listed", std::chrono::seconds(45)))
      << testsupport::read_file(env.data() / "log.txt")
      << testsupport::read_file(cupsd.error_log());
  EXPECT_EQ(window->terminate(), 0);
}

// Binds keysyms to spare keycodes for good; the keycodes, or none when too
// few are spare. xdotool instead binds one scratch keycode per character
// and moves on, which races with the window's lookup of the key.
std::vector<unsigned> bind_spare_keys(const std::string& display,
                                      const std::vector<KeySym>& keysyms) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return {};
  int low = 0, high = 0, per = 0;
  XDisplayKeycodes(d, &low, &high);
  KeySym* map = XGetKeyboardMapping(d, KeyCode(low), high - low + 1, &per);
  std::vector<unsigned> spare;
  for (int k = high; k >= low && spare.size() < keysyms.size(); --k) {
    bool unused = true;
    for (int j = 0; j < per; ++j) unused &= map[(k - low) * per + j] == NoSymbol;
    if (unused) spare.push_back(unsigned(k));
  }
  XFree(map);
  if (spare.size() < keysyms.size()) spare.clear();
  for (size_t i = 0; i < spare.size(); ++i) {
    KeySym both[2] = {keysyms[i], keysyms[i]};
    XChangeKeyboardMapping(d, int(spare[i]), 2, both, 1);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return spare;
}

// Presses and releases the keys in order with XTEST, as a keyboard would.
bool press_keys(const std::string& display, const std::vector<unsigned>& keycodes) {
  // libXtst ships without its headers here: its one call, declared.
  using FakeKeyEvent = int (*)(Display*, unsigned int keycode, Bool is_press, unsigned long delay);
  void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
  auto fake_key = xtst ? reinterpret_cast<FakeKeyEvent>(dlsym(xtst, "XTestFakeKeyEvent")) : nullptr;
  Display* d = fake_key ? XOpenDisplay(display.c_str()) : nullptr;
  if (!d) return false;
  for (unsigned k : keycodes) {
    fake_key(d, k, True, 0);
    fake_key(d, k, False, 0);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

// Whether the box of the window shows more than one colour: ink on a plain
// background.
bool box_has_ink(const std::string& display, unsigned long window, int x0, int y0, int x1, int y1) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XImage* img = XGetImage(d, ::Window(window), x0, y0, unsigned(x1 - x0), unsigned(y1 - y0),
                          AllPlanes, ZPixmap);
  bool ink = false;
  if (img) {
    const unsigned long first = XGetPixel(img, 0, 0);
    for (int y = 0; y < y1 - y0 && !ink; ++y)
      for (int x = 0; x < x1 - x0 && !ink; ++x) ink = XGetPixel(img, x, y) != first;
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  return ink;
}

// Emoji typed with real X key events (GLFW's character callback) into the
// watermark field reach config.txt as typed, not as U+FFFD or dropped.
TEST_F(ClickThrough, TypedEmojiReachTheSavedWatermark) {
  auto window = start_window({"--set", "wm_on=1", "--set", "wm_text=x"});
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->wait_for([](const UiTrace& t) { return t.find("##wm_text").has_value(); },
                               "the watermark field"));
  // A radio choice writes config.txt at once: the first one is the click's
  // effect, a second one comes after the keys, so the file it writes holds
  // their characters.
  const fs::path config = env.data() / "config.txt";
  auto written = [&](const char* line) {
    return [&config, line](const UiTrace&) {
      return testsupport::read_file(config).find(line) != std::string::npos;
    };
  };
  ASSERT_TRUE(window->click("全部橫式", written("\norient=2\n")));
  // Bound while the window runs, so that it is told of the new keymap.
  const std::vector<unsigned> keys =
      bind_spare_keys(display_name(), {0x101F600, 0x1006A5F, 0x101F525});  // 😀機🔥
  ASSERT_EQ(keys.size(), 3u);
  // The field has taken the keys once their glyphs show right of the "x",
  // where the blinking cursor does not reach before; a click elsewhere
  // before then would end the editing first.
  const auto field = window->trace().find("##wm_text");
  ASSERT_TRUE(field);
  auto typed_shows = [&] {
    return box_has_ink(display_name(), window->id(), field->x0 + 18, field->y0 + 5, field->x0 + 40,
                       field->y1 - 5);
  };
  // The cursor goes after the "x". The click shows nothing in the trace: its
  // effect is the field taking the keys.
  ASSERT_TRUE(window->click("##wm_text", [](const UiTrace&) { return true; }));
  EXPECT_FALSE(typed_shows());
  ASSERT_TRUE(press_keys(display_name(), keys));
  ASSERT_TRUE(testsupport::wait_until(typed_shows, std::chrono::seconds(20)))
      << "the field never showed the typed characters";
  ASSERT_TRUE(window->click("全部直式", written("\norient=1\n")));
  EXPECT_NE(testsupport::read_file(config).find("\nwm_text=x😀機🔥\n"), std::string::npos)
      << testsupport::read_file(config);
  EXPECT_EQ(window->terminate(), 0);
}

}  // namespace
}  // namespace app
