/*
 * Writes the frame's widget trace as JSON to the file that ZEDID_UI_TRACE names.
 * dump_trace_if_asked builds an array of records, each with a kind, a text, a rectangle and an
 * enabled flag, through append_record and append_json_string, and writes only when the text
 * differs from the last one written.
 */
#include "gui/trace_dump.h"

#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "gui/widgets.h"

namespace app {

namespace {

void append_json_string(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  out += '"';
}

void append_record(std::string& json, const char* kind, const std::string& text, ImVec2 min,
                   ImVec2 max, bool enabled) {
  json += "{\"kind\":\"";
  json += kind;
  json += "\",\"text\":";
  append_json_string(json, text);
  char rect[128];
  // %.0f rounds coordinates to whole pixels, so 12.6 is written as 13.
  std::snprintf(rect, sizeof rect,
                ",\"x0\":%.0f,\"y0\":%.0f,\"x1\":%.0f,\"y1\":%.0f,\"enabled\":%s}", min.x, min.y,
                max.x, max.y, enabled ? "true" : "false");
  json += rect;
}

}  // namespace

void dump_trace_if_asked() {
  // Read once, at the first call; when unset or empty, nothing is written for the rest of the run.
  static const char* target = std::getenv("ZEDID_UI_TRACE");
  static std::string last;
  if (!target || !*target) return;
  // First the size this frame was laid out for and the pointer it saw
  // (disabled while outside the window), then what it drew.
  const ImGuiIO& io = ImGui::GetIO();
  std::string json = "[\n";
  append_record(json, "window", "", ImVec2(0, 0), io.DisplaySize, true);
  json += ",\n";
  const bool mouse_in = ImGui::IsMousePosValid();
  const ImVec2 mouse = mouse_in ? io.MousePos : ImVec2(-1, -1);
  append_record(json, "mouse", "", mouse, mouse, mouse_in);
  for (const auto& item : ui::frame_trace()) {
    json += ",\n";
    append_record(json,
                  item.kind == ui::TraceItem::Kind::kButton  ? "button"
                  : item.kind == ui::TraceItem::Kind::kField ? "field"
                                                             : "label",
                  item.text, item.min, item.max, item.enabled);
  }
  json += "\n]\n";
  if (json == last) return;
  last = json;
  std::string tmp = std::string(target) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << json;
  }
  std::error_code ec;
  // The rename replaces the target in one step, so a reader sees the old file or the new one. The
  // error_code overload does not throw.
  std::filesystem::rename(tmp, target, ec);
}

}  // namespace app
