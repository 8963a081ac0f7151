/*
 * Draws labels, centred labels, a spinner and buttons with ImGui. Each is recorded into a
 * per-frame trace under its unmapped text, with its item rectangle and enabled state. Font and
 * colour pushes are paired with pops around each item. The trace is a function-local static vector
 * that these functions only append to; nothing here clears it.
 */
#include "app/widgets.h"

#include <cmath>
#include <string>

#include "app/colours.h"

namespace app::ui {

namespace {

float content_left() { return ImGui::GetWindowContentRegionMin().x; }
float content_width() {
  return ImGui::GetWindowContentRegionMax().x - ImGui::GetWindowContentRegionMin().x;
}

void record(TraceItem::Kind kind, std::string_view text, bool enabled) {
  frame_trace().push_back(
      TraceItem{kind, std::string(text), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), enabled});
}

}  // namespace

namespace {
float g_scale = 1.0f;
}

// A zero or negative scale falls back to 1, so pt keeps the sign of its argument and never
// collapses sizes to zero.
void set_scale(float scale) { g_scale = scale > 0 ? scale : 1.0f; }
float pt(float points) { return points * g_scale; }

std::vector<TraceItem>& frame_trace() {
  static std::vector<TraceItem> trace;
  return trace;
}

// Linear search in draw order: with duplicate texts, the first item drawn this frame is returned.
const TraceItem* find_in_trace(std::string_view text) {
  for (const auto& item : frame_trace()) {
    if (item.text == text) return &item;
  }
  return nullptr;
}

void label(std::string_view text, const Rgba* colour, FontRole font) {
  std::string t = ui_text(text);
  ImGui::PushFont(Fonts::get().font(font));
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(*colour));
  ImGui::TextUnformatted(t.c_str());
  record(TraceItem::Kind::kLabel, text, true);
  if (colour) ImGui::PopStyleColor();
  ImGui::PopFont();
}

void centred_label(std::string_view text, const Rgba* colour, FontRole font) {
  std::string t = ui_text(text);
  ImGui::PushFont(Fonts::get().font(font));
  float w = ImGui::CalcTextSize(t.c_str()).x;
  // Clamped at 0, so text wider than the region starts at the left edge instead of left of it.
  ImGui::SetCursorPosX(content_left() + std::max(0.0f, (content_width() - w) * 0.5f));
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(*colour));
  ImGui::TextUnformatted(t.c_str());
  record(TraceItem::Kind::kLabel, text, true);
  if (colour) ImGui::PopStyleColor();
  ImGui::PopFont();
}

void spinner(float diameter, bool centred) {
  if (centred) ImGui::SetCursorPosX(content_left() + std::max(0.0f, (content_width() - diameter) * 0.5f));
  ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(diameter, diameter));
  float r = diameter * 0.5f - pt(2.0f);
  ImVec2 c(pos.x + diameter * 0.5f, pos.y + diameter * 0.5f);
  // The arc turns at 6 radians per second and spans 4.2 radians in 24 segments, leaving a gap that
  // shows the motion.
  float t = float(ImGui::GetTime()) * 6.0f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PathArcTo(c, r, t, t + 4.2f, 24);
  dl->PathStroke(to_u32(theme().text), false, pt(3.0f));
  record(TraceItem::Kind::kLabel, "(spinner)", true);
}

bool button(std::string_view text, bool enabled, ImVec2 size) {
  std::string t = ui_text(text);
  if (!enabled) ImGui::BeginDisabled();
  bool clicked = ImGui::Button(t.c_str(), size);
  if (!enabled) ImGui::EndDisabled();
  record(TraceItem::Kind::kButton, text, enabled);
  // A disabled button never reports a click, even if ImGui returned one.
  return clicked && enabled;
}

}  // namespace app::ui
