// The window's one widget kit: labels, buttons, check boxes, radio
// buttons, fields, section headers and hover texts, for every panel and
// floating window. ImGui code only; every text goes through ui_text so its
// characters reach the font atlas, and every labelled widget goes into the
// frame's trace (below) by its text, a field by its "##" id, so tests find
// and click it without pixels.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/theme.h"
#include "gui/fonts.h"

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

// A hover text for the last item, also while it is disabled unless asked
// otherwise. The last traced item keeps it (TraceItem::hover); while it
// shows, its text is traced too.
enum class HoverOn : uint8_t { kAlsoDisabled, kEnabledOnly };
void hover_text(std::string_view text, HoverOn on = HoverOn::kAlsoDisabled);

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
// Traces the last ImGui item under `text`.
void record(TraceItem::Kind kind, std::string_view text, bool enabled = true);

// ---- rows and notes (the output-options panel) ----

// The next widget on the same line.
void same_line();

// A label in the theme's accent colour (the panel's row titles).
void accent_label(std::string_view text);
// A plain label beside fields, on their text line.
void field_label(std::string_view text);
// A line in the small text style and weak_text (notes under a section).
void note(std::string_view text);
// Normal size in weak_text (the chosen file's name).
void weak_label(std::string_view text);
// Bold, in accent (the settings page's section titles).
void section_title(std::string_view text);
// Text in a colour, wrapped at the window's right edge.
void wrapped(std::string_view text, const Rgba& colour);

// ---- check boxes and radio buttons ----

// A check box bound to `value`; true when toggled.
bool check(std::string_view label, bool& value);
// A check box on a copy: the new value when clicked this frame.
std::optional<bool> checkbox(std::string_view text, bool value, bool enabled = true);

// A radio button bound to `field`; true only when a click changed it
// (clicking the selected button is no change).
bool radio(std::string_view label, uint8_t& field, uint8_t value);
bool radio(std::string_view label, uint32_t& field, uint32_t value);
// A radio button on a copy: true when clicked while not already chosen.
bool radio(std::string_view text, bool chosen);

struct RadioChoice {
  std::string_view label;
  uint32_t value;
};
// A run of radio buttons side by side over one field.
bool radio_group(std::initializer_list<RadioChoice> choices, uint8_t& field);
bool radio_group(std::initializer_list<RadioChoice> choices, uint32_t& field);

// ---- fields ----

// A one-line text field. width > 0: that many points; width < 0: the
// remaining width less that many points; 0: the toolkit's default.
struct FieldLook {
  float width = 0;
  std::string_view hint = {};
  ImGuiInputTextFlags flags = 0;
  bool enabled = true;
};
bool text_field(const char* id, std::string& text, const FieldLook& look = {});

// A one-line text field on a copy of `value`, `width` in pixels. `edited`:
// the text changed this frame (then `text` holds it); `finished`: editing
// ended this frame (Enter or the focus left) after an edit.
struct FieldResult {
  bool edited = false;
  bool finished = false;
  std::string text;
};
FieldResult text_field(const char* id, std::string_view value, float width,
                       std::string_view hint = {});

// Numeric fields: dragged (value per point = speed) or typed, kept inside
// min..max (inclusive); min == max: no range. `format` carries the suffix.
bool float_field(const char* id, float& value, float min, float max, const char* format = "%g");
bool u32_field(const char* id, uint32_t& value, float speed, uint32_t min, uint32_t max,
               bool enabled = true);
bool u16_field(const char* id, uint16_t& value, float speed, uint16_t min, uint16_t max);

// A collapsing section header in accent: `shown` is its text (the title and
// maybe the marker), its identity the title without the marker. Open at
// first display as given; after that as the user leaves it. True while open.
bool section_header(std::string_view shown, bool open_at_first);

}  // namespace app::ui
