// The widget kit's controls on a copy of their value: check boxes, radio
// buttons and text fields that report a change, titles and wrapped text
// (widgets.h).
#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/theme.h"
#include "gui/colours.h"
#include "gui/fonts.h"
#include "gui/pictographs.h"
#include "gui/text_input.h"
#include "gui/widgets.h"

namespace app::ui {

void section_title(std::string_view text) { label(text, &theme().accent, FontRole::kStrong); }

std::optional<bool> checkbox(std::string_view text, bool value, bool enabled) {
  std::string t = ui_text(text);
  if (!enabled) ImGui::BeginDisabled();
  bool v = value;
  bool clicked = ImGui::Checkbox(t.c_str(), &v);
  if (!enabled) ImGui::EndDisabled();
  record(TraceItem::Kind::kButton, text, enabled);
  if (clicked && enabled) return v;
  return std::nullopt;
}

bool radio(std::string_view text, bool chosen) {
  std::string t = ui_text(text);
  bool clicked = ImGui::RadioButton(t.c_str(), chosen);
  record(TraceItem::Kind::kButton, text, true);
  return clicked && !chosen;
}

FieldResult text_field(const char* id, std::string_view value, float width, std::string_view hint) {
  FieldResult r;
  // Its characters reach the font atlas; those above U+FFFF are edited as
  // their stand-ins (ImGui holds 16-bit characters), turned back after.
  std::string shown = ui_text(value);
  ImGui::SetNextItemWidth(width);
  std::string label = std::string("##") + id;
  const std::string shown_hint = ui_text(hint);
  r.edited = input_text(label.c_str(), hint.empty() ? nullptr : shown_hint.c_str(), &shown);
  r.text = r.edited ? unmap_pictographs(shown) : std::string(value);
  r.finished = ImGui::IsItemDeactivatedAfterEdit();
  record(TraceItem::Kind::kButton, label, true);
  return r;
}

void wrapped(std::string_view text, const Rgba& colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(colour));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(ui_text(text).c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  record(TraceItem::Kind::kLabel, text, true);
}

}  // namespace app::ui
