// Small drawing idioms shared by the window's panels. ImGui code only; every
// text goes through ui_text so its characters reach the font atlas.
#pragma once

#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/fonts.h"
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

// What this frame drew, by its real text (not the mapped one), so tests can
// find and click widgets by label without pixels.
struct TraceItem {
  enum class Kind { kLabel, kButton } kind;
  std::string text;
  ImVec2 min, max;
  bool enabled = true;
};
std::vector<TraceItem>& frame_trace();
const TraceItem* find_in_trace(std::string_view text);

}  // namespace app::ui
