// The few controls the settings page and the quick-save sets and recent
// outputs windows draw beyond widgets.h: check boxes, radio buttons, text
// fields, section titles and hover texts. Every control is traced by its
// text (a field by its id) so tests can find and click it.
#pragma once

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/theme.h"

namespace app::form {

// Bold, in accent.
void section_title(std::string_view text);

// The new value when clicked this frame.
std::optional<bool> checkbox(std::string_view text, bool value, bool enabled = true);

// True when clicked while not already chosen.
bool radio(std::string_view text, bool chosen);

// A small button; false while disabled.
bool small_button(std::string_view text, bool enabled = true);

// The hover text of the last item, when it is hovered (and enabled).
void hover_text(std::string_view text);

// A one-line text field on a copy of `value`. `edited`: the text changed this
// frame (then `text` holds it); `finished`: editing ended this frame (Enter
// or the focus left) after an edit.
struct FieldResult {
  bool edited = false;
  bool finished = false;
  std::string text;
};
FieldResult text_field(const char* id, std::string_view value, float width,
                       std::string_view hint = {});

// Text in a colour, wrapped at the window's right edge.
void wrapped(std::string_view text, const Rgba& colour);

}  // namespace app::form
