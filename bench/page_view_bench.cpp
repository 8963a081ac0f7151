// The page view with a 500-page document in a real window (run it under
// Xvfb: `xvfb-run -s "-screen 0 1280x900x24" build/bench/bench_page_view`).
// Prints the time from adding the document to its first page on screen, the
// frame-time distribution while the thumbnail strip scrolls end to end and
// while the shown page steps forward, and the process's memory against the
// page-image cache's byte bound.
//
// Frames are the window's own steps (events, layout, intents, the preview
// trigger, rendering, swap) with vsync off and glFinish before the clock
// stops, driven as fast as they go; input is injected into ImGui.
#include <stdlib.h>
#include <unistd.h>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ratio>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_core.h"
#include "app/app_state.h"
#include "app/apply.h"
#include "app/channel.h"
#include "app/documents/intake.h"
#include "app/intent.h"
#include "app/page_view/page_view_intents.h"
#include "app/page_view/page_view_state.h"
#include "app/page_view/preview_trigger.h"
#include "app/printers/printers_state.h"
#include "app/repaint.h"
#include "app/services.h"
#include "app/theme.h"
#include "app/ui_event.h"
#include "config/shared_types.h"
#include "engine/document_ops.h"
#include "gui/colours.h"
#include "gui/fonts.h"
#include "gui/page_view/gl_textures.h"
#include "gui/panels.h"
#include "gui/theme_style.h"
#include "gui/view_state.h"
#include "gui/widgets.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The page count drives the generated document, the printed summary and the paging wrap, where the
// SelectPage index is taken modulo this value.
constexpr int kPages = 500;

// Each page gets 30 text lines spaced 18 pt from y = 700 down to 700 − 29 × 18 = 178, plus one
// rectangle; pages whose index leaves remainder 3 when divided by 7 (3, 10, …, 493, so 71 of them)
// are rotated 90 degrees.
util::TestPdfDocument sample_document() {
  util::TestPdfDocument doc = util::numbered_test_pages(kPages, 595, 842);
  for (size_t i = 0; i < doc.pages.size(); ++i) {
    auto& page = doc.pages[i];
    for (int line = 0; line < 30; ++line)
      page.texts.push_back({60, 700.0f - line * 18, 11,
                            "Line " + std::to_string(line) + " of ordinary report text."});
    page.rects.push_back({60, 60, 200, 80, 0.9f, 0.5f, 0.1f});
    if (i % 7 == 3) page.rotate = 90;
  }
  return doc;
}

// Returns the number after the first /proc/self/status line that starts with `key`; atol skips the
// padding and stops at " kB", so "VmRSS:   123456 kB" gives 123456. Returns -1 when no line
// matches or the file cannot be read.
long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return -1;
}

// The part of each frame spent applying job events (texture uploads).
std::vector<double> g_events_ms;

// The state is optional because it can only be built once the services below have their texture
// and conversion hooks replaced.
struct Window {
  GLFWwindow* handle = nullptr;
  app::TextureStore textures;
  app::Services services;
  std::optional<app::AppState> state;
  app::ViewState view;
};

// One frame as the window runs it; `inject` sets input after the backend's.
template <class Inject>
double frame(Window& w, Inject inject) {
  // The clock covers the whole frame through glFinish and the texture flush, so GPU work and
  // texture releases count in the frame time.
  auto start = Clock::now();
  app::AppState& state = *w.state;
  ImGuiIO& io = ImGui::GetIO();
  if (app::Fonts::get().needs_rebuild()) {
    app::Fonts::get().build(*io.Fonts, 1.0f);
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  app::Intents intents;
  // Injection runs after both backends' NewFrame calls, so the mouse position and wheel set here
  // replace what the GLFW backend wrote for this frame.
  inject(io, intents);
  ImGui::NewFrame();
  glfwPollEvents();
  // Only frame_begin is timed here; each frame appends one entry, so g_events_ms must be cleared
  // before a phase for its "job events" report to cover that phase alone.
  auto events_start = Clock::now();
  app::frame_begin(state, w.services, Clock::now(), {});
  g_events_ms.push_back(
      std::chrono::duration<double, std::milli>(Clock::now() - events_start).count());
  app::draw_main_window(state, w.view, intents);
  app::apply_intents(state, w.services, intents);
  app::update_preview(state, w.services, Clock::now());
  ImGui::Render();
  int fb_w = 0, fb_h = 0;
  glfwGetFramebufferSize(w.handle, &fb_w, &fb_h);
  glViewport(0, 0, fb_w, fb_h);
  ImVec4 clear = app::to_vec4(app::theme().panel_bg);
  glClearColor(clear.x, clear.y, clear.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(w.handle);
  glFinish();
  w.textures.flush();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  // Quantile q picks the sorted entry at floor(q × n), clamped to the last one; with 1,200 frames
  // p99 is entry 1188.
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
  size_t over = size_t(std::count_if(ms.begin(), ms.end(), [](double v) { return v > 16.0; }));
  std::printf("%-28s frames %5zu  p50 %5.2f  p90 %5.2f  p99 %5.2f  max %6.2f ms  over 16 ms: %zu\n",
              what, ms.size(), at(0.5), at(0.9), at(0.99), ms.back(), over);
  // Each frame lands in the first bucket whose upper bound it does not exceed; 16 and 33 ms are
  // roughly one and two 60 Hz frame periods.
  int buckets[6] = {};  // ≤2, ≤4, ≤8, ≤16, ≤33, more
  for (double v : ms)
    buckets[v <= 2 ? 0 : v <= 4 ? 1 : v <= 8 ? 2 : v <= 16 ? 3 : v <= 33 ? 4 : 5]++;
  std::printf("%-28s histogram ≤2:%d ≤4:%d ≤8:%d ≤16:%d ≤33:%d >33:%d\n", "", buckets[0],
              buckets[1], buckets[2], buckets[3], buckets[4], buckets[5]);
}

}  // namespace

int main() {
  // A directory named after the process id keeps runs apart; it holds the test PDF and is removed
  // at the end.
  fs::path home =
      fs::temp_directory_path() / ("quorvel-page-view-bench-" + std::to_string(getpid()));
  fs::create_directories(home);
  setenv("ZEDID_HOME", home.c_str(), 1);
  setenv("ZEDID_NOUI", "1", 1);
  // CUPS_SERVER is pointed at a socket path inside the new directory, and the program never
  // creates that socket.
  setenv("CUPS_SERVER", (home / "no-cups.sock").c_str(), 1);
  fs::path file = home / "long.pdf";
  std::ofstream(file, std::ios::binary) << util::write_test_pdf(sample_document());

  if (!glfwInit()) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  // A 3.0 context matches the "#version 130" shaders given to the OpenGL3 backend.
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  Window w;
  w.handle = glfwCreateWindow(1220, 820, "bench", nullptr, nullptr);
  if (!w.handle) return 1;
  glfwMakeContextCurrent(w.handle);
  // Swap interval 0 turns vsync off, so frames run as fast as they finish.
  glfwSwapInterval(0);
  ImGui::CreateContext();
  // A null IniFilename stops ImGui from loading or saving a layout file, so every run starts from
  // the same window layout.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(w.handle, true);
  ImGui_ImplOpenGL3_Init("#version 130");
  app::ui::set_scale(1.0f);
  app::Fonts::get().load();
  std::printf("GL renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

  w.services = app::default_services();
  w.services.create_texture = [&w](const platform::RgbaImage& pic) { return w.textures.make(pic); };
  // The document comes in as the loader would bring it.
  w.services.start_conversion_job = [](app::ConversionRequest r, app::JobLink link) {
    // The detached thread copies the request and link; it sends DocumentLoaded only for files that
    // open and always sends ConversionDone afterwards.
    std::thread([r, link] {
      for (const auto& f : r.files) {
        auto doc = engine::open_pdf_file(f);
        if (doc)
          link.sender.send(app::DocumentLoaded{f, f.stem().string(), engine::page_count(*doc)});
      }
      link.sender.send(app::ConversionDone{});
    }).detach();
  };
  w.state.emplace(
      app::new_app_state(config::StartRequest{}, w.services, app::RepaintHandle(), Clock::now()));
  w.state->printers.readiness = app::PrinterReadiness::kReady;
  app::apply_theme(3, w.handle, 1.0f);
  w.view = app::initial_view();
  auto none = [](ImGuiIO&, app::Intents&) {};
  // Five idle frames run before the baseline RSS is taken, so font and first-frame allocations are
  // not counted as document growth.
  for (int i = 0; i < 5; ++i) frame(w, none);  // fonts settle
  long rss_before = status_kb("VmRSS:");

  // 1. Adding the document until its first page is on screen.
  auto added = Clock::now();
  app::add_files(*w.state, w.services, {file});
  double first_visible_ms = -1;
  // If "(page image)" never appears within 20 s, first_visible_ms stays -1 and the exit status
  // becomes 1.
  while (Clock::now() - added < std::chrono::seconds(20)) {
    frame(w, none);
    if (app::ui::find_in_trace("(page image)")) {
      first_visible_ms = std::chrono::duration<double, std::milli>(Clock::now() - added).count();
      break;
    }
  }
  std::printf("document: %d pages; first page visible after %.0f ms\n", kPages, first_visible_ms);

  // 2. The strip, scrolled from end to end by the wheel with the pointer over it.
  g_events_ms.clear();
  std::vector<double> scroll_ms;
  size_t thumbs_asked = 0;
  const app::ui::TraceItem* cell = app::ui::find_in_trace("(page 1)");
  // The pointer sits 200 px right of the left edge of page 1's cell, halfway down it, so wheel
  // input falls on the strip; (500, 100) is used if that cell is not in the trace.
  ImVec2 over =
      cell ? ImVec2(cell->min.x + 200, (cell->min.y + cell->max.y) / 2) : ImVec2(500, 100);
  for (int i = 0; i < 1200; ++i) {
    // 600 frames of wheel −4 followed by 600 frames of +4.
    float wheel = i < 600 ? -1.0f : 1.0f;  // right, then back
    scroll_ms.push_back(frame(w, [&](ImGuiIO& io, app::Intents&) {
      io.MousePos = over;
      io.MouseWheelH = wheel * 4;
    }));
    for (const auto& item : app::ui::frame_trace()) {
      // thumbs_asked becomes kPages once any frame's trace holds the text "(page 500)".
      if (item.text == "(page " + std::to_string(kPages) + ")") thumbs_asked = kPages;
    }
  }
  std::printf("strip: last cell %s\n", thumbs_asked == kPages ? "reached" : "NOT reached");
  report("strip scrolling", scroll_ms);
  report("  of which job events", g_events_ms);
  g_events_ms.clear();

  // 3. Paging: one page forward per frame for 300 frames, then every 4th frame.
  std::vector<double> paging_ms;
  uint64_t page = 0;
  for (int i = 0; i < 600; ++i) {
    // Steps fall on all of the first 300 frames and on 75 of the last 300, 375 in total.
    bool step = i < 300 || i % 4 == 0;
    paging_ms.push_back(frame(w, [&](ImGuiIO& io, app::Intents& intents) {
      // The pointer is moved outside the window so the strip gets no hover or wheel input while
      // paging.
      io.MousePos = ImVec2(-1, -1);
      // The pre-increment makes the first selection page 1; after 499 the index wraps to 0.
      if (step) intents.add(app::SelectPage{++page % kPages});
    }));
  }
  report("paging", paging_ms);
  report("  of which job events", g_events_ms);

  // Let the renderer catch up, then a few idle frames.
  for (int i = 0; i < 300; ++i) {
    frame(w, none);
    // The 5 ms sleeps give the render and job threads about 1.5 s to settle before the cache and
    // memory readings.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto& v = w.state->page_view;
  std::printf("cache: %zu images, %.1f MB of pictures (bound %zu images, %.0f MB)\n",
              v.page_image_cache.size(), double(v.cached_bytes) / 1048576.0, app::kMaxCachedImages,
              double(app::kMaxCachedImageBytes) / 1048576.0);
  // VmHWM is the peak resident size, so growth is measured from the pre-document baseline to that
  // peak, not to the current RSS.
  long rss = status_kb("VmRSS:"), peak = status_kb("VmHWM:");
  std::printf(
      "memory: RSS before the document %.0f MB, now %.0f MB, peak %.0f MB; growth %.0f MB "
      "(limit: cache bound + 100 MB = %.0f MB)\n",
      rss_before / 1024.0, rss / 1024.0, peak / 1024.0, (peak - rss_before) / 1024.0,
      double(app::kMaxCachedImageBytes) / 1048576.0 + 100);

  // The renderer and jobs are stopped first; the cache is then cleared and the texture store
  // flushed while the GL context still exists, before the backends, the ImGui context and the
  // window are destroyed.
  w.state->page_view.render_sender.send(app::RenderStop{});
  w.services.finish_jobs(false);
  w.state->page_view.page_image_cache.clear();
  w.textures.flush();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(w.handle);
  glfwTerminate();
  fs::remove_all(home);
  return first_visible_ms < 0 ? 1 : 0;
}
