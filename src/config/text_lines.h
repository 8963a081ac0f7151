// The line rule shared by config.txt, presets.txt and recent.txt: lines end
// at LF, a CR directly before an LF goes with it, a last line without LF still
// counts (keeping a CR at its end), and an empty text has no lines.
//
// Settings lines are short and the files small: a damaged file (a line of
// hundreds of megabytes) must cost little. A line longer than
// kSettingsLineMaxBytes is left out when the file is read, never held whole
// (so a rewrite cannot keep it, as it keeps lines of bad UTF-8), and at most
// kSettingsFileMaxBytes of lines are read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace config {

inline constexpr size_t kSettingsFileMaxBytes = size_t{4} << 20;
inline constexpr size_t kSettingsLineMaxBytes = size_t{64} << 10;

// The text of a settings file without its over-long lines, up to the last
// whole line within the size limit; empty when it cannot be read or is not a
// regular file.
std::string read_settings_text(const std::filesystem::path& file);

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
