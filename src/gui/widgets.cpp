/*
 * Draws the shared widget kit on ImGui and keeps a trace of each frame. Each function converts its
 * text with ui_text for display, draws the ImGui item, then calls record, which reads the last
 * item's rectangle, so record must follow right after that item. The trace vector and the scale
 * are file-level state shared by all functions; hover_text writes onto the trace's last entry.
 */
#include "gui/widgets.h"

#include <algorithm>
#include <string>

#include "app/theme.h"
#include "gui/colours.h"
#include "gui/pictographs.h"
#include "gui/text_input.h"

#include <imgui_internal.h>

namespace app::ui {

namespace {

float content_left() { return ImGui::GetWindowContentRegionMin().x; }
float content_width() {
  return ImGui::GetWindowContentRegionMax().x - ImGui::GetWindowContentRegionMin().x;
}

}  // namespace

void record(TraceItem::Kind kind, std::string_view text, bool enabled) {
  frame_trace().push_back(TraceItem{kind, std::string(text), ImGui::GetItemRectMin(),
                                    ImGui::GetItemRectMax(), enabled});
}

namespace {
float g_scale = 1.0f;
}

// Zero or negative scales fall back to 1; at 1.5, pt(2) gives 3 pixels.
void set_scale(float scale) { g_scale = scale > 0 ? scale : 1.0f; }
float pt(float points) { return points * g_scale; }

std::vector<TraceItem>& frame_trace() {
  static std::vector<TraceItem> trace;
  return trace;
}

// Returns the first match in drawing order; the pointer stays valid only while the trace vector is
// unchanged.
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
  // The offset is half the spare width: text 100 wide in a 400-wide region starts 150 in, and text
  // wider than the region starts at its left edge.
  ImGui::SetCursorPosX(content_left() + std::max(0.0f, (content_width() - w) * 0.5f));
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(*colour));
  ImGui::TextUnformatted(t.c_str());
  record(TraceItem::Kind::kLabel, text, true);
  if (colour) ImGui::PopStyleColor();
  ImGui::PopFont();
}

void spinner(float diameter, bool centred) {
  if (centred)
    ImGui::SetCursorPosX(content_left() + std::max(0.0f, (content_width() - diameter) * 0.5f));
  ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(diameter, diameter));
  // The radius sits 2 points inside the square, which leaves room for half of the 3-point stroke.
  // The arc start advances 6 radians per second and the arc spans 4.2 radians.
  float r = diameter * 0.5f - pt(2.0f);
  ImVec2 c(pos.x + diameter * 0.5f, pos.y + diameter * 0.5f);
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
  return clicked && enabled;
}

std::vector<const TraceItem*> find_all_in_trace(std::string_view text) {
  std::vector<const TraceItem*> out;
  for (const auto& item : frame_trace()) {
    if (item.text == text) out.push_back(&item);
  }
  return out;
}

bool small_button(std::string_view text, bool enabled) {
  std::string t = ui_text(text);
  if (!enabled) ImGui::BeginDisabled();
  bool clicked = ImGui::SmallButton(t.c_str());
  if (!enabled) ImGui::EndDisabled();
  record(TraceItem::Kind::kButton, text, enabled);
  return clicked && enabled;
}

void hover_text(std::string_view text, HoverOn on) {
  // Attaches to the most recently traced item, of any kind, and leaves an empty trace alone; the
  // tooltip's own label is traced too while it shows.
  if (!frame_trace().empty()) frame_trace().back().hover = std::string(text);
  const ImGuiHoveredFlags flags =
      on == HoverOn::kAlsoDisabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0;
  if (!ImGui::IsItemHovered(flags)) return;
  ImGui::BeginTooltip();
  label(text);
  ImGui::EndTooltip();
}

void ellipsis_label(std::string_view text, float max_width, const Rgba* colour) {
  std::string t = ui_text(text);
  ImVec2 size = ImGui::CalcTextSize(t.c_str());
  // At least 1, so a zero or negative limit still gets a clip rectangle; the dummy reserves the
  // narrower of the text and the limit.
  float width = std::max(1.0f, max_width);
  ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(std::min(size.x, width), size.y));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(*colour));
  ImGui::RenderTextEllipsis(dl, pos, ImVec2(pos.x + width, pos.y + size.y), pos.x + width,
                            pos.x + width, t.c_str(), nullptr, &size);
  if (colour) ImGui::PopStyleColor();
  record(TraceItem::Kind::kLabel, text, true);
  // Only cut text gets the full text as its hover, attached to the label traced just above.
  if (size.x > width) hover_text(text);
}

bool password_field(const char* id, std::string_view hint, std::string& text, float width) {
  std::string h = ui_text(hint);
  ImGui::SetNextItemWidth(width);
  // Characters above U+FFFF are edited as their stand-ins, turned back after.
  std::string shown = map_pictographs(text);
  bool changed = input_text(id, h.c_str(), &shown, ImGuiInputTextFlags_Password);
  if (changed) text = unmap_pictographs(shown);
  record(TraceItem::Kind::kField, hint, true);
  return changed;
}

}  // namespace app::ui
