// The line rule shared by config.txt, presets.txt and recent.txt: lines end
// at LF, a CR directly before an LF goes with it, a last line without LF still
// counts (keeping a CR at its end), and an empty text has no lines.
#pragma once

#include <string_view>
#include <vector>

namespace config {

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
