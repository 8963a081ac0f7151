// The widget kit's rows, notes, bound radio buttons, fields and section
// headers (widgets.h).
#include <imgui.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "app/options/options_sections.h"
#include "app/theme.h"
#include "gui/colours.h"
#include "gui/fonts.h"
#include "gui/pictographs.h"
#include "gui/text_input.h"
#include "gui/widgets.h"

namespace app::ui {

namespace {

// Width in points of every numeric field; pt converts it.
constexpr float kNumberWidth = 64;

// Positive widths are points. Negative widths keep their sign, which ImGui reads as a distance
// from the right edge, so -8 becomes -pt(8). Zero leaves ImGui's default width.
void set_width(float width) {
  if (width > 0) ImGui::SetNextItemWidth(pt(width));
  if (width < 0) ImGui::SetNextItemWidth(-pt(-width));
}

// True only when the click moves the field to this value; clicking the button already chosen
// returns false. The button is recorded in the trace under the raw label on every draw.
template <class T>
bool radio_impl(std::string_view label, T& field, T value) {
  std::string t = ui_text(label);
  bool pressed = ImGui::RadioButton(t.c_str(), field == value);
  record(TraceItem::Kind::kButton, label);
  if (!pressed || field == value) return false;
  field = value;
  return true;
}

// Puts all buttons on one line. The non-short-circuit |= makes sure every button is drawn even
// after one has changed the field.
template <class T>
bool group_impl(std::initializer_list<RadioChoice> choices, T& field) {
  bool changed = false;
  bool first = true;
  for (const auto& c : choices) {
    if (!first) ImGui::SameLine();
    first = false;
    changed |= radio_impl(c.label, field, T(c.value));
  }
  return changed;
}

}  // namespace

void same_line() { ImGui::SameLine(); }

// Aligning to frame padding lines the text up with a framed widget that follows on the same line.
void field_label(std::string_view text) {
  ImGui::AlignTextToFramePadding();
  label(text);
}

void accent_label(std::string_view text) {
  ImGui::AlignTextToFramePadding();
  const Rgba c = theme().accent;
  label(text, &c);
}

void note(std::string_view text) {
  const Rgba c = theme().weak_text;
  // A wrap position of 0 wraps at the right edge of the window, so long notes break inside the
  // panel.
  ImGui::PushTextWrapPos(0.0f);
  label(text, &c, FontRole::kSmall);
  ImGui::PopTextWrapPos();
}

void weak_label(std::string_view text) {
  ImGui::AlignTextToFramePadding();
  const Rgba c = theme().weak_text;
  label(text, &c);
}

// ImGui writes the new state straight into value; the return is its changed flag.
bool check(std::string_view label, bool& value) {
  std::string t = ui_text(label);
  bool changed = ImGui::Checkbox(t.c_str(), &value);
  record(TraceItem::Kind::kButton, label);
  return changed;
}

bool radio(std::string_view label, uint8_t& field, uint8_t value) {
  return radio_impl(label, field, value);
}
bool radio(std::string_view label, uint32_t& field, uint32_t value) {
  return radio_impl(label, field, value);
}

bool radio_group(std::initializer_list<RadioChoice> choices, uint8_t& field) {
  return group_impl(choices, field);
}
bool radio_group(std::initializer_list<RadioChoice> choices, uint32_t& field) {
  return group_impl(choices, field);
}

bool text_field(const char* id, std::string& text, const FieldLook& look) {
  // Passwords stay out of the font atlas bookkeeping: they show as '*'.
  const bool password = look.flags & ImGuiInputTextFlags_Password;
  // ImGui holds 16-bit characters: the field edits the text with its
  // characters above U+FFFF as their stand-ins, which an edit turns back
  // (a password too, or an edit would change the rest of it to U+FFFD).
  std::string shown = password ? map_pictographs(text) : ui_text(text);
  set_width(look.width);
  if (!look.enabled) ImGui::BeginDisabled();
  const std::string hint = ui_text(look.hint);
  // An empty hint passes null, so ImGui shows no hint text.
  const bool changed =
      input_text(id, look.hint.empty() ? nullptr : hint.c_str(), &shown, look.flags);
  // The caller's text is written only on a change, so an untouched field leaves it byte for byte
  // as it was.
  if (changed) text = unmap_pictographs(shown);
  if (!look.enabled) ImGui::EndDisabled();
  record(TraceItem::Kind::kLabel, id, look.enabled);
  // A disabled field never reports a change.
  return changed && look.enabled;
}

bool float_field(const char* id, float& value, float min, float max, const char* format) {
  ImGui::SetNextItemWidth(pt(kNumberWidth));
  // Clamping is asked for only when min < max. With min equal to max, as the stamp offsets pass 0
  // and 0, ImGui sets no bounds at all, so any value, negatives included, is accepted.
  ImGuiSliderFlags flags = min < max ? ImGuiSliderFlags_AlwaysClamp : ImGuiSliderFlags_None;
  bool changed = ImGui::DragFloat(id, &value, 1.0f, min, max, format, flags);
  record(TraceItem::Kind::kLabel, id);
  return changed;
}

bool u32_field(const char* id, uint32_t& value, float speed, uint32_t min, uint32_t max,
               bool enabled) {
  ImGui::SetNextItemWidth(pt(kNumberWidth));
  if (!enabled) ImGui::BeginDisabled();
  // AlwaysClamp also holds typed values inside min and max, not only dragged ones.
  bool changed = ImGui::DragScalar(id, ImGuiDataType_U32, &value, speed, &min, &max, "%u",
                                   ImGuiSliderFlags_AlwaysClamp);
  if (!enabled) ImGui::EndDisabled();
  record(TraceItem::Kind::kLabel, id, enabled);
  // Returns false whenever the field is disabled.
  return changed && enabled;
}

bool u16_field(const char* id, uint16_t& value, float speed, uint16_t min, uint16_t max) {
  ImGui::SetNextItemWidth(pt(kNumberWidth));
  bool changed = ImGui::DragScalar(id, ImGuiDataType_U16, &value, speed, &min, &max, "%u",
                                   ImGuiSliderFlags_AlwaysClamp);
  record(TraceItem::Kind::kLabel, id);
  return changed;
}

bool section_header(std::string_view shown, bool open_at_first) {
  // ImGui shows the part before "###" and builds the ID from the part after it. As long as
  // trim_section_marker returns the same text, the header keeps its ID, and with it its open
  // state, while the shown label changes.
  std::string id = ui_text(shown) + "###" + std::string(trim_section_marker(shown));
  // ImGuiCond_Once applies open_at_first only the first time ImGui sees this ID; after that the
  // user's toggling rules.
  ImGui::SetNextItemOpen(open_at_first, ImGuiCond_Once);
  const ThemeRow& t = theme();
  // A header is no selected item: it sits on the button colours, where the
  // accent title reads in every theme.
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(t.accent));
  ImGui::PushStyleColor(ImGuiCol_Header, to_vec4(t.button_bg));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, to_vec4(t.button_hover_bg));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, to_vec4(t.selection_bg));
  bool open = ImGui::CollapsingHeader(id.c_str());
  // Pops the four colours pushed above; the counts must match.
  ImGui::PopStyleColor(4);
  record(TraceItem::Kind::kButton, shown);
  return open;
}

}  // namespace app::ui
