// The window's UI trace as a test reads it: the JSON file ZEDID_UI_TRACE
// names, rewritten by the window whenever a frame differs from the last.
// Its records: "window" (the size the frame was laid out for), "mouse" (the
// pointer the frame saw, disabled while outside the window), then one per
// traced widget in drawing order.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct TraceRecord {
  std::string kind;
  std::string text;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool enabled = true;

  int centre_x() const { return (x0 + x1) / 2; }
  int centre_y() const { return (y0 + y1) / 2; }
  bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

class UiTrace {
 public:
  UiTrace() = default;
  explicit UiTrace(std::string json);
  static UiTrace read(const std::filesystem::path& file);

  const std::string& json() const { return json_; }
  bool empty() const { return records_.empty(); }
  // Whether the JSON holds this text anywhere ("(row) Name" in a row's label).
  bool contains(std::string_view part) const { return json_.find(part) != std::string::npos; }
  // The nth widget with exactly this text (labels repeat: rows' buttons).
  std::optional<TraceRecord> find(std::string_view text, int nth = 0) const;
  size_t count(std::string_view text) const;
  std::optional<TraceRecord> window() const;
  std::optional<TraceRecord> mouse() const;

 private:
  std::optional<TraceRecord> of_kind(std::string_view kind) const;
  std::string json_;
  std::vector<TraceRecord> records_;
};

using TraceCheck = std::function<bool(const UiTrace&)>;

// Reads the trace until `check` holds or `limit` has passed; its last value.
bool wait_for_trace(const std::filesystem::path& file, const TraceCheck& check,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

}  // namespace testsupport
