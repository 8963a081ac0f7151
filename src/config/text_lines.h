// The line rule shared by config.txt, presets.txt and recent.txt: lines end
// at LF, a CR directly before an LF goes with it, a last line without LF still
// counts (keeping a CR at its end), and an empty text has no lines.
//
// Settings lines are short and the files small: a damaged file (a line of
// hundreds of megabytes) must cost little. At most kSettingsFileMaxBytes of a
// file are read, and a line longer than kSettingsLineMaxBytes is unreadable,
// skipped as a line of bad UTF-8 is.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace config {

inline constexpr size_t kSettingsFileMaxBytes = size_t{4} << 20;
inline constexpr size_t kSettingsLineMaxBytes = size_t{64} << 10;

// The text of a settings file; empty when it cannot be read or is not a
// regular file. A file longer than the limit is read up to its last whole
// line within it.
std::string read_settings_text(const std::filesystem::path& file);

inline bool settings_line_too_long(std::string_view line) {
  return line.size() > kSettingsLineMaxBytes;
}

inline std::vector<std::string_view> split_file_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    std::string_view line = text.substr(pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = eol + 1;
  }
  return lines;
}

}  // namespace config
