#include "gui/text_input.h"

#include <GLFW/glfw3.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cstdlib>

#include "gui/pictographs.h"
#include "util/utf8.h"

namespace app {
namespace {

// A click on a field and the keys after it can arrive in one batch of
// events, before the field is active: the typing waits a few frames for it.
constexpr int kTypedLifeFrames = 3;

// Typed characters waiting for the active field, in typing order: once a
// character above U+FFFF waits, the ones typed after it wait too.
struct TypedQueue {
  std::string text;
  int frame = 0;  // when the first of them was typed
};

TypedQueue& typed_queue() {
  static TypedQueue queue;
  return queue;
}

int insert_typed(ImGuiInputTextCallbackData* data) {
  TypedQueue& q = typed_queue();
  if (data->EventFlag != ImGuiInputTextFlags_CallbackAlways || q.text.empty()) return 0;
  // Typing that no field took within a few frames belongs to no field that
  // becomes active later, as ImGui drops characters no field took.
  if (ImGui::GetFrameCount() - q.frame <= kTypedLifeFrames &&
      !(data->Flags & ImGuiInputTextFlags_ReadOnly)) {
    if (data->HasSelection()) {
      const int from = std::min(data->SelectionStart, data->SelectionEnd);
      data->DeleteChars(from, std::abs(data->SelectionEnd - data->SelectionStart));
      data->CursorPos = from;
    }
    data->InsertChars(data->CursorPos, q.text.data(), q.text.data() + q.text.size());
  }
  q.text.clear();
  return 0;
}

void on_typed_character(GLFWwindow*, unsigned int cp) { add_typed_character(cp); }

const char* pasted_text(void* window) {
  // ImGui copies the text before it asks again.
  static std::string mapped;
  const char* text = glfwGetClipboardString(static_cast<GLFWwindow*>(window));
  if (!text) return nullptr;
  mapped = map_pictographs(text);
  return mapped.c_str();
}

void copied_text(void* window, const char* text) {
  glfwSetClipboardString(static_cast<GLFWwindow*>(window), unmap_pictographs(text).c_str());
}

}  // namespace

void add_typed_character(unsigned int cp) {
  const char32_t shown = typed_character(cp);
  if (!shown) return;
  TypedQueue& q = typed_queue();
  if (cp <= 0xFFFF && q.text.empty()) {
    ImGui::GetIO().AddInputCharacter(shown);
    return;
  }
  if (q.text.empty()) q.frame = ImGui::GetFrameCount();
  util::append_utf8(q.text, shown);
}

bool input_text(const char* label, const char* hint, std::string* text, ImGuiInputTextFlags flags) {
  flags |= ImGuiInputTextFlags_CallbackAlways;
  if (hint) return ImGui::InputTextWithHint(label, hint, text, flags, insert_typed);
  return ImGui::InputText(label, text, flags, insert_typed);
}

void route_text_input(GLFWwindow* window) {
  glfwSetCharCallback(window, on_typed_character);
  ImGuiIO& io = ImGui::GetIO();
  io.GetClipboardTextFn = pasted_text;
  io.SetClipboardTextFn = copied_text;
  io.ClipboardUserData = window;
}

}  // namespace app
