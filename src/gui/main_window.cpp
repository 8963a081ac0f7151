#include "gui/main_window.h"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "app/app_core.h"
#include "app/app_state.h"
#include "app/apply.h"
#include "app/frame_pace.h"
#include "app/intent.h"
#include "app/page_view/page_view_state.h"
#include "app/page_view/preview_trigger.h"
#include "app/repaint.h"
#include "app/services.h"
#include "app/texture.h"
#include "app/theme.h"
#include "app/ui_event.h"
#include "app/window/floating_state.h"
#include "app/window/session_state.h"
#include "config/app_config.h"
#include "config/shared_types.h"
#include "gui/colours.h"
#include "gui/drag_over.h"
#include "gui/fonts.h"
#include "gui/page_view/gl_textures.h"
#include "gui/panels.h"
#include "gui/screenshot.h"
#include "gui/text_input.h"
#include "gui/theme_style.h"
#include "gui/trace_dump.h"
#include "gui/view_state.h"
#include "gui/widgets.h"
#include "gui/window/share_texture.h"
#include "platform/image_codec.h"
#include "util/log.h"

namespace app {

ImTextureID share_texture_id(const Texture* texture) {
  return texture ? ImTextureID(intptr_t(texture->id)) : ImTextureID{};
}

namespace {

std::atomic<bool> g_terminate{false};

void on_terminate_signal(int) { g_terminate.store(true); }

// What the GLFW callbacks report to the loop (window thread only).
struct WindowEvents {
  bool close_requested = false;
  std::vector<fs::path> dropped;
};

void on_close(GLFWwindow* w) {
  static_cast<WindowEvents*>(glfwGetWindowUserPointer(w))->close_requested = true;
  // The frame's close handling decides; unsaved documents may cancel it.
  glfwSetWindowShouldClose(w, GLFW_FALSE);
}

void on_drop(GLFWwindow* w, int count, const char** paths) {
  auto* ev = static_cast<WindowEvents*>(glfwGetWindowUserPointer(w));
  for (int i = 0; i < count; ++i) {
    if (paths[i] && *paths[i]) ev->dropped.emplace_back(paths[i]);
  }
}

void on_glfw_error(int code, const char* text) {
  util::append_log("GLFW 錯誤 " + std::to_string(code) + "：" + (text ? text : ""));
}

platform::RgbaImage read_back_buffer(int width, int height) {
  platform::RgbaImage pic;
  pic.width = width;
  pic.height = height;
  pic.pixels.resize(size_t(width) * size_t(height) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pic.pixels.data());
  // GL rows start at the bottom.
  const size_t row = size_t(width) * 4;
  std::vector<uint8_t> tmp(row);
  for (int y = 0; y < height / 2; ++y) {
    uint8_t* a = pic.pixels.data() + size_t(y) * row;
    uint8_t* b = pic.pixels.data() + size_t(height - 1 - y) * row;
    std::copy(a, a + row, tmp.data());
    std::copy(b, b + row, a);
    std::copy(tmp.begin(), tmp.end(), b);
  }
  for (size_t i = 3; i < pic.pixels.size(); i += 4) pic.pixels[i] = 255;
  return pic;
}

void note_typed_characters() {
  ImGuiIO& io = ImGui::GetIO();
  for (ImWchar c : io.InputQueueCharacters) Fonts::get().note_code_point(c);
}

}  // namespace

void route_termination_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_terminate_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

namespace {

// Everything the window owns between set-up and tear-down.
struct Window {
  GLFWwindow* handle = nullptr;
  float scale = 1.0f;
  WindowEvents events;
  TextureStore textures;
  RepaintHandle repaint{[] { glfwPostEmptyEvent(); }};
  Services services;
  std::optional<AppState> state;
  ViewState view;
  std::unique_ptr<DragOverWatch> drag;
  int extra_frames = 2;
  SteadyClock::time_point last_frame{};
};

// GLFW, the GL context, ImGui and its fonts, then the state (start-up files,
// first inbox scan). False when no window could be made.
bool set_up_window(Window& w, const WindowOptions& options, config::StartRequest request) {
  glfwSetErrorCallback(on_glfw_error);
  if (!glfwInit()) return false;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  // WM_CLASS is Latin-1 text: the ASCII start of the title names the program.
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "Quorvel-PDF");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "quorvel-pdf");
  // Sizes are points; X11 counts pixels, so a high-DPI desktop scales them.
  float scale = 1.0f;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor())
    glfwGetMonitorContentScale(monitor, &scale, nullptr);
  if (!(scale > 0)) scale = 1.0f;
  w.scale = scale;
  auto px = [scale](int points) { return int(float(points) * scale + 0.5f); };
  GLFWwindow* window = glfwCreateWindow(px(options.width), px(options.height),
                                        options.title.c_str(), nullptr, nullptr);
  if (!window) {
    glfwTerminate();
    return false;
  }
  w.handle = window;
  glfwSetWindowUserPointer(window, &w.events);
  glfwSetWindowSizeLimits(window, px(options.min_width), px(options.min_height), GLFW_DONT_CARE,
                          GLFW_DONT_CARE);
  if (!options.icon_rgba.empty()) {
    GLFWimage icon{options.icon_size, options.icon_size,
                   const_cast<unsigned char*>(options.icon_rgba.data())};
    glfwSetWindowIcon(window, 1, &icon);
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(request.shot ? 0 : 1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of the window's layout outlives the run
  io.LogFilename = nullptr;
  // A number field takes typing after a click that does not drag (a drag
  // still changes its value), not only after a double-click.
  io.ConfigDragClickToInputText = true;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  route_text_input(window);
  ImGui_ImplOpenGL3_Init("#version 130");
  glfwSetWindowCloseCallback(window, on_close);
  glfwSetDropCallback(window, on_drop);

  ui::set_scale(scale);
  Fonts::get().load();

  w.repaint.set_loop_thread(std::this_thread::get_id());
  w.services.restore_and_focus = [window] {
    glfwRestoreWindow(window);
    glfwFocusWindow(window);
  };
  TextureStore* textures = &w.textures;
  w.services.create_texture = [textures](const platform::RgbaImage& pic) {
    return textures->make(pic);
  };
  w.services.apply_theme = [window, scale](uint8_t index) { apply_theme(index, window, scale); };
  w.services.create_pixel_texture = [textures](const platform::RgbaImage& pic) {
    return textures->make(pic, true);
  };

  route_termination_signals();

  w.state.emplace(new_app_state(std::move(request), w.services, w.repaint, SteadyClock::now()));
  apply_theme(w.state->config.theme, window, scale);
  w.view = initial_view();
  w.drag = std::make_unique<DragOverWatch>(window);
  w.last_frame = SteadyClock::now();
  return true;
}

// Sleeps until input, a wake from another thread, or the earliest deadline.
void wait_for_frame(Window& w) {
  DragOverWatch& drag = *w.drag;
  if (w.state->screenshot_mode()) {
    // No vsync here: cap the rate so the job threads get the CPU (llvmpipe
    // on two cores would otherwise starve them).
    auto next = w.last_frame + std::chrono::milliseconds(16);
    auto now = SteadyClock::now();
    if (next > now) std::this_thread::sleep_for(next - now);
    drag.peek();
    glfwPollEvents();
    w.repaint.take_deadline();
  } else if (w.extra_frames > 0) {
    --w.extra_frames;
    drag.peek();
    glfwPollEvents();
    w.repaint.take_deadline();
  } else {
    auto deadline = w.repaint.take_deadline();
    auto now = SteadyClock::now();
    // Without any deadline the idle repaint of the last frame still bounds the sleep.
    double wait_s = deadline ? std::chrono::duration<double>(*deadline - now).count() : 0.35;
    drag.wait(std::max(0.0, wait_s));
    glfwPollEvents();
    // Input before the deadline: ImGui settles hover and sizes a frame or two late.
    if (SteadyClock::now() + std::chrono::milliseconds(2) < (deadline ? *deadline : now))
      w.extra_frames = 2;
  }
  w.last_frame = SteadyClock::now();
}

enum class FrameOutcome { kContinue, kClose };

// One frame: events and dropped files, drawing, the intents it recorded,
// closing and screenshot mode, then rendering.
FrameOutcome run_frame(Window& w) {
  AppState& state = *w.state;
  ImGuiIO& io = ImGui::GetIO();
  if (Fonts::get().needs_rebuild()) {
    Fonts::get().build(*io.Fonts, w.scale);
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  note_typed_characters();
  ImGui::NewFrame();

  std::vector<fs::path> dropped;
  dropped.swap(w.events.dropped);
  frame_begin(state, w.services, SteadyClock::now(), std::move(dropped));

  w.view.files_dragged_over = w.drag->files_over();
  Intents intents;
  draw_main_window(state, w.view, intents);
  dump_trace_if_asked();
  apply_intents(state, w.services, intents);
  update_preview(state, w.services, SteadyClock::now());
  request_spinner_frame(state);

  bool close_now = state.session.close_now;
  if (w.events.close_requested) {
    w.events.close_requested = false;
    if (on_close_requested(state) == CloseDecision::kProceed) close_now = true;
  }

  bool capture = false;
  if (state.screenshot_mode()) {
    w.repaint.request();
    switch (screenshot_step(state, SteadyClock::now())) {
      case ShotAction::kCapture: capture = true; break;
      case ShotAction::kClose: close_now = true; break;
      case ShotAction::kNone: break;
    }
  }

  ImGui::Render();
  int fb_w = 0, fb_h = 0;
  glfwGetFramebufferSize(w.handle, &fb_w, &fb_h);
  glViewport(0, 0, fb_w, fb_h);
  ImVec4 clear = to_vec4(theme().panel_bg);
  glClearColor(clear.x, clear.y, clear.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  if (capture) {
    state.session.shot_written =
        write_screenshot_file(*state.session.shot_path, read_back_buffer(fb_w, fb_h));
    state.session.shot_done = true;
  }
  glfwSwapBuffers(w.handle);
  w.textures.flush();
  // Characters seen for the first time this frame are drawn once the atlas
  // has them: ask for the next frame now.
  if (Fonts::get().needs_rebuild()) w.extra_frames = std::max(w.extra_frames, 1);
  return close_now ? FrameOutcome::kClose : FrameOutcome::kContinue;
}

// The exit hook, then ImGui, GL and GLFW in reverse order. The exit code.
int tear_down_window(Window& w, ExitKind exit_kind) {
  AppState& state = *w.state;
  glfwHideWindow(w.handle);
  on_main_window_exit(state, w.services, exit_kind);
  w.repaint.shutdown();
  int code = state.screenshot_mode() && !state.session.shot_written ? 1 : 0;
  // Textures go while the GL context still exists.
  state.page_view.page_image_cache.clear();
  state.floating.phone_share.reset();
  w.textures.flush();
  w.drag.reset();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  Fonts::get().forget_atlas();
  glfwDestroyWindow(w.handle);
  glfwTerminate();
  return code;
}

}  // namespace

int run_window(const WindowOptions& options, config::StartRequest request, Services services) {
  Window w;
  w.services = std::move(services);
  if (!set_up_window(w, options, std::move(request))) return 1;
  ExitKind exit_kind = ExitKind::kWindowClosed;
  for (;;) {
    wait_for_frame(w);
    if (g_terminate.load()) {
      exit_kind = ExitKind::kTerminated;
      break;
    }
    if (run_frame(w) == FrameOutcome::kClose) break;
  }
  return tear_down_window(w, exit_kind);
}

}  // namespace app
