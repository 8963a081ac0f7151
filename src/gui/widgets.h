// Small drawing idioms shared by the window's panels. ImGui code only; every
// text goes through ui_text so its characters reach the font atlas.
#pragma once

#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

#include "gui/fonts.h"
#include "app/theme.h"

namespace app::ui {

// Points to pixels: the window's content scale (1 unless the desktop sets a
// higher DPI). Set once before the first frame.
void set_scale(float scale);
float pt(float points);

// A label, optionally in a colour and a font.
void label(std::string_view text, const Rgba* colour = nullptr, FontRole font = FontRole::kBody);

// The same, centred horizontally in the current window's content region.
void centred_label(std::string_view text, const Rgba* colour = nullptr,
                   FontRole font = FontRole::kBody);

// An animated ring of the given diameter at the cursor, centred when asked.
// Asks for frames while shown: the loop otherwise sleeps up to 350 ms.
void spinner(float diameter, bool centred);

// A button; false while disabled. size 0: fitted to the text.
bool button(std::string_view text, bool enabled = true, ImVec2 size = ImVec2(0, 0));

// A small button (no frame padding); false while disabled.
bool small_button(std::string_view text, bool enabled = true);

// A hover text for the last item, also while it is disabled.
void hover_text(std::string_view text);

// One line of text cut with "…" to `max_width`; the whole text shows as a
// hover text when it was cut. Recorded by its full text.
void ellipsis_label(std::string_view text, float max_width, const Rgba* colour = nullptr);

// A masked one-line field with a hint; true when the text changed.
bool password_field(const char* id, std::string_view hint, std::string& text, float width);

// What this frame drew, by its real text (not the mapped one), so tests can
// find and click widgets by label without pixels.
struct TraceItem {
  enum class Kind { kLabel, kButton, kField } kind;
  std::string text;
  ImVec2 min, max;
  bool enabled = true;
  std::string hover;  // its hover text, when it has one
};
std::vector<TraceItem>& frame_trace();
const TraceItem* find_in_trace(std::string_view text);
// Every item of that text, in drawing order (rows repeat their buttons).
std::vector<const TraceItem*> find_all_in_trace(std::string_view text);

}  // namespace app::ui
