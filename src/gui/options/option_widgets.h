// The widget kit of the output-options panel: rows, notes, radio groups
// that report only real changes, text and numeric fields with their widths
// and limits, hover texts and the section headers. Every widget is traced
// (widgets.h) so tests find it: clickable ones by their label, fields by
// their "##" id.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "gui/widgets.h"

namespace app::ui {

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

// Shows `text` while the pointer rests on the last widget (or group).
void tooltip_on_hover(std::string_view text);

// A check box; true when toggled.
bool check(std::string_view label, bool& value);

// A radio button bound to `field`; true only when a click changed it
// (clicking the selected button is no change).
bool radio(std::string_view label, uint8_t& field, uint8_t value);
bool radio(std::string_view label, uint32_t& field, uint32_t value);

struct RadioChoice {
  std::string_view label;
  uint32_t value;
};
// A run of radio buttons side by side over one field.
bool radio_group(std::initializer_list<RadioChoice> choices, uint8_t& field);
bool radio_group(std::initializer_list<RadioChoice> choices, uint32_t& field);

// A one-line text field. width > 0: that many points; width < 0: the
// remaining width less that many points; 0: the toolkit's default.
struct FieldLook {
  float width = 0;
  std::string_view hint = {};
  ImGuiInputTextFlags flags = 0;
  bool enabled = true;
};
bool text_field(const char* id, std::string& text, const FieldLook& look = {});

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
