#include "headless_window.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_core.h"
#include "app/apply.h"
#include "app/repaint.h"
#include "app/window/session_state.h"
#include "config/app_config.h"
#include "config/quick_sets.h"
#include "config/shared_types.h"
#include "gui/fonts.h"
#include "gui/panels.h"
#include "gui/theme_style.h"
#include "gui/widgets.h"

namespace app {

void HeadlessWindow::SetUp() {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // With no ini file name, ImGui neither reads nor writes window layout, so nothing carries over
  // from one fixture to the next.
  io.IniFilename = nullptr;
  io.DisplaySize = display_size_;
  io.DeltaTime = 1.0f / 60.0f;
  apply_theme(3, nullptr);
  build_fonts();

  services.load_config = [] { return config::default_app_config(); };
  services.save_config = [](const config::AppConfig&) {};
  services.load_quick_sets = [] { return std::vector<config::QuickSet>{}; };
  services.start_context_menu_sync = [](bool) {};
  services.start_printer_probe = [](JobLink) {};
  services.inbox_folder = [] { return fs::path(); };
}

void HeadlessWindow::TearDown() { ImGui::DestroyContext(); }

void HeadlessWindow::new_state(config::StartRequest request) {
  state = new_app_state(std::move(request), services, RepaintHandle(), SteadyClock::now());
}

void HeadlessWindow::build_fonts() {
  ImGuiIO& io = ImGui::GetIO();
  Fonts::get().build(*io.Fonts, 1.0f);
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  // Asking for the texture data makes ImGui build the atlas, which NewFrame needs; the pixels
  // themselves are not used, since nothing is uploaded to a GPU.
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
}

Intents HeadlessWindow::frame(ImVec2 mouse, bool down) {
  if (Fonts::get().needs_rebuild()) build_fonts();
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = mouse;
  io.MouseDown[0] = down;
  ImGui::NewFrame();
  if (run_frame_begin) frame_begin(state, services, SteadyClock::now(), {});
  Intents intents;
  draw_main_window(state, view, intents);
  last = intents;
  apply_intents(state, services, intents);
  ImGui::Render();
  return last;
}

Intents HeadlessWindow::click(std::string_view label, size_t n, bool ctrl) {
  const ui::TraceItem* item = find(label, n);
  EXPECT_NE(item, nullptr) << label;
  if (!item) return {};
  return click_at(*item, ctrl);
}

Intents HeadlessWindow::click_at(const ui::TraceItem& item, bool ctrl) {
  const ImVec2 c = centre(item);
  ImGui::GetIO().KeyCtrl = ctrl;
  // Three frames are needed. The first hovers, the second presses and the third releases, and
  // ImGui counts a click on the release over a hovered item. A single frame with the button down
  // would not click.
  frame(c, false);
  frame(c, true);
  Intents out = frame(c, false);
  ImGui::GetIO().KeyCtrl = false;
  return out;
}

const ui::TraceItem* HeadlessWindow::find(std::string_view text, size_t n) {
  for (const auto& item : ui::frame_trace()) {
    // n counts down on each matching label. With n = 1, the first match turns n to 0 and is
    // skipped, and the second match returns.
    if (item.text == text && n-- == 0) return &item;
  }
  return nullptr;
}

size_t HeadlessWindow::count(std::string_view text) {
  size_t n = 0;
  for (const auto& item : ui::frame_trace()) n += item.text == text;
  return n;
}

ImVec2 HeadlessWindow::centre(const ui::TraceItem& item) {
  return ImVec2((item.min.x + item.max.x) / 2, (item.min.y + item.max.y) / 2);
}

}  // namespace app
