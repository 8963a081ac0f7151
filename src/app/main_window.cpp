#include "app/main_window.h"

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
#include <thread>

#include "app/app_core.h"
#include "app/colours.h"
#include "app/drag_over.h"
#include "app/draw.h"
#include "app/fonts.h"
#include "app/screenshot.h"
#include "app/theme_style.h"
#include "app/widgets.h"
#include "util/log.h"

namespace app {

// A GL texture. Deleting it waits until after the frame that may still draw
// it has been rendered: draw lists keep raw texture names.
struct Texture {
  GLuint id = 0;
  int width = 0;
  int height = 0;
};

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

class TextureStore {
 public:
  std::shared_ptr<Texture> make(const platform::RgbaImage& pic) {
    auto* t = new Texture;
    t->width = pic.width;
    t->height = pic.height;
    glGenTextures(1, &t->id);
    glBindTexture(GL_TEXTURE_2D, t->id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pic.width, pic.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pic.pixels.data());
    return std::shared_ptr<Texture>(t, [this](Texture* dead) {
      doomed_.push_back(dead->id);
      delete dead;
    });
  }
  // After RenderDrawData.
  void flush() {
    if (doomed_.empty()) return;
    glDeleteTextures(GLsizei(doomed_.size()), doomed_.data());
    doomed_.clear();
  }

 private:
  std::vector<GLuint> doomed_;
};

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

int run_window(const WindowOptions& options, config::StartRequest request, Services services) {
  glfwSetErrorCallback(on_glfw_error);
  if (!glfwInit()) return 1;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  // WM_CLASS is Latin-1 text: the ASCII start of the title names the program.
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "Quorvel-PDF");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "quorvel-pdf");
  // Sizes are points; X11 counts pixels, so a high-DPI desktop scales them.
  float scale = 1.0f;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(monitor, &scale, nullptr);
  if (!(scale > 0)) scale = 1.0f;
  auto px = [scale](int points) { return int(float(points) * scale + 0.5f); };
  GLFWwindow* window =
      glfwCreateWindow(px(options.width), px(options.height), options.title.c_str(), nullptr, nullptr);
  if (!window) {
    glfwTerminate();
    return 1;
  }
  WindowEvents events;
  glfwSetWindowUserPointer(window, &events);
  glfwSetWindowSizeLimits(window, px(options.min_width), px(options.min_height), GLFW_DONT_CARE, GLFW_DONT_CARE);
  if (!options.icon_rgba.empty()) {
    GLFWimage icon{options.icon_size, options.icon_size, const_cast<unsigned char*>(options.icon_rgba.data())};
    glfwSetWindowIcon(window, 1, &icon);
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(request.shot ? 0 : 1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of the window's layout outlives the run
  io.LogFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 130");
  glfwSetWindowCloseCallback(window, on_close);
  glfwSetDropCallback(window, on_drop);

  ui::set_scale(scale);
  Fonts::get().load();

  TextureStore textures;
  RepaintHandle repaint([] { glfwPostEmptyEvent(); });
  repaint.set_loop_thread(std::this_thread::get_id());
  services.restore_and_focus = [window] {
    glfwRestoreWindow(window);
    glfwFocusWindow(window);
  };
  services.create_texture = [&textures](const platform::RgbaImage& pic) { return textures.make(pic); };

  route_termination_signals();

  AppState state = new_app_state(std::move(request), services, repaint, SteadyClock::now());
  apply_theme(state.config.theme, window, scale);
  LayoutState layout = initial_layout();
  DragOverWatch drag(window);
  ExitKind exit_kind = ExitKind::kWindowClosed;
  int extra_frames = 2;
  auto last_frame = SteadyClock::now();

  for (;;) {
    // Wait for input, a wake from another thread, or the earliest deadline.
    if (state.screenshot_mode()) {
      // No vsync here: cap the rate so the job threads get the CPU (llvmpipe
      // on two cores would otherwise starve them).
      auto next = last_frame + std::chrono::milliseconds(16);
      auto now = SteadyClock::now();
      if (next > now) std::this_thread::sleep_for(next - now);
      drag.peek();
      glfwPollEvents();
      repaint.take_deadline();
    } else if (extra_frames > 0) {
      --extra_frames;
      drag.peek();
      glfwPollEvents();
      repaint.take_deadline();
    } else {
      auto deadline = repaint.take_deadline();
      auto now = SteadyClock::now();
      // Without any deadline the idle repaint of the last frame still bounds the sleep.
      double wait_s = deadline ? std::chrono::duration<double>(*deadline - now).count() : 0.35;
      drag.wait(std::max(0.0, wait_s));
      glfwPollEvents();
      // Input before the deadline: ImGui settles hover and sizes a frame or two late.
      if (SteadyClock::now() + std::chrono::milliseconds(2) < (deadline ? *deadline : now)) extra_frames = 2;
    }
    last_frame = SteadyClock::now();
    if (g_terminate.load()) {
      exit_kind = ExitKind::kTerminated;
      break;
    }

    if (Fonts::get().needs_rebuild()) {
      Fonts::get().build(*io.Fonts, scale);
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    note_typed_characters();
    ImGui::NewFrame();

    std::vector<fs::path> dropped;
    dropped.swap(events.dropped);
    frame_begin(state, services, SteadyClock::now(), std::move(dropped));

    layout.files_dragged_over = drag.files_over();
    UiActions actions;
    draw_main_window(state, services, layout, actions);
    if (actions.install_printers) services.start_printer_setup_job(state, true);

    bool close_now = false;
    if (events.close_requested) {
      events.close_requested = false;
      if (on_close_requested(state) == CloseDecision::kProceed) close_now = true;
    }
    if (actions.close_window) close_now = true;

    bool capture = false;
    if (state.screenshot_mode()) {
      repaint.request();
      switch (screenshot_step(state, SteadyClock::now())) {
        case ShotAction::kCapture:
          capture = true;
          break;
        case ShotAction::kClose:
          close_now = true;
          break;
        case ShotAction::kNone:
          break;
      }
    }

    ImGui::Render();
    int fb_w = 0, fb_h = 0;
    glfwGetFramebufferSize(window, &fb_w, &fb_h);
    glViewport(0, 0, fb_w, fb_h);
    ImVec4 clear = to_vec4(theme().panel_bg);
    glClearColor(clear.x, clear.y, clear.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (capture) {
      state.shot_written = write_screenshot_file(*state.shot_path, read_back_buffer(fb_w, fb_h));
      state.shot_done = true;
    }
    glfwSwapBuffers(window);
    textures.flush();
    // Characters seen for the first time this frame are drawn once the atlas
    // has them: ask for the next frame now.
    if (Fonts::get().needs_rebuild()) extra_frames = std::max(extra_frames, 1);
    if (close_now) break;
  }

  glfwHideWindow(window);
  on_main_window_exit(state, services, exit_kind);
  repaint.shutdown();
  int code = state.screenshot_mode() && !state.shot_written ? 1 : 0;
  // Textures go while the GL context still exists.
  state.page_image_cache.clear();
  textures.flush();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return code;
}

}  // namespace app
