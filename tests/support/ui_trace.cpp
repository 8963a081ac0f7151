#include "support/ui_trace.h"

#include <regex>

#include "support/polling.h"
#include "support/test_env.h"

namespace testsupport {

UiTrace::UiTrace(std::string json) : json_(std::move(json)) {
  // Matches records only when the keys come in exactly the order kind, text, x0, y0, x1, y1,
  // enabled, with no spaces; anything else is skipped silently. Escaped characters in text stay
  // escaped in TraceRecord::text.
  static const std::regex record(
      "\\{\"kind\":\"([a-z]+)\",\"text\":\"((?:[^\"\\\\]|\\\\.)*)\",\"x0\":(-?\\d+),\"y0\":(-?\\d+)"
      ","
      "\"x1\":(-?\\d+),\"y1\":(-?\\d+),\"enabled\":(true|false)\\}");
  for (auto it = std::sregex_iterator(json_.begin(), json_.end(), record);
       it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    records_.push_back(TraceRecord{m[1].str(), m[2].str(), std::stoi(m[3].str()),
                                   std::stoi(m[4].str()), std::stoi(m[5].str()),
                                   std::stoi(m[6].str()), m[7].str() == "true"});
  }
}

UiTrace UiTrace::read(const std::filesystem::path& file) { return UiTrace(read_file(file)); }

std::optional<TraceRecord> UiTrace::find(std::string_view text, int nth) const {
  for (const auto& r : records_) {
    // Window and mouse records never match. nth counts down only on matching records, so nth=1
    // returns the second match.
    if (r.kind != "window" && r.kind != "mouse" && r.text == text && nth-- == 0) return r;
  }
  return std::nullopt;
}

size_t UiTrace::count(std::string_view text) const {
  // Counts by asking for match 0, 1, 2 and so on until none is found, rescanning the records each
  // time.
  size_t n = 0;
  while (find(text, int(n))) ++n;
  return n;
}

std::optional<TraceRecord> UiTrace::of_kind(std::string_view kind) const {
  for (const auto& r : records_) {
    if (r.kind == kind) return r;
  }
  return std::nullopt;
}

std::optional<TraceRecord> UiTrace::window() const { return of_kind("window"); }
std::optional<TraceRecord> UiTrace::mouse() const { return of_kind("mouse"); }

bool wait_for_trace(const std::filesystem::path& file, const TraceCheck& check,
                    std::chrono::milliseconds limit) {
  // Re-reads the file on every poll, so each check sees the window's latest rewrite.
  return wait_until([&] { return check(UiTrace::read(file)); }, limit);
}

}  // namespace testsupport
