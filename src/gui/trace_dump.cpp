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

}  // namespace

void dump_trace_if_asked() {
  static const char* target = std::getenv("ZEDID_UI_TRACE");
  static std::string last;
  if (!target || !*target) return;
  std::string json = "[\n";
  bool first = true;
  for (const auto& item : ui::frame_trace()) {
    if (!first) json += ",\n";
    first = false;
    json += "{\"kind\":\"";
    json += item.kind == ui::TraceItem::Kind::kButton  ? "button"
            : item.kind == ui::TraceItem::Kind::kField ? "field"
                                                       : "label";
    json += "\",\"text\":";
    append_json_string(json, item.text);
    char rect[128];
    std::snprintf(rect, sizeof rect,
                  ",\"x0\":%.0f,\"y0\":%.0f,\"x1\":%.0f,\"y1\":%.0f,\"enabled\":%s}", item.min.x,
                  item.min.y, item.max.x, item.max.y, item.enabled ? "true" : "false");
    json += rect;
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
  std::filesystem::rename(tmp, target, ec);
}

}  // namespace app
