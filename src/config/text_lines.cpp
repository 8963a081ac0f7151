#include "config/text_lines.h"

#include "platform/file_ops.h"

namespace config {

std::string read_settings_text(const std::filesystem::path& file) {
  auto read = platform::read_regular_file(file, kSettingsFileMaxBytes);
  if (!read) return {};
  std::string text = std::move(read->bytes);
  if (read->cut) {
    // The line the limit cut through is not read at all.
    const size_t last_break = text.rfind('\n');
    text.resize(last_break == std::string::npos ? 0 : last_break + 1);
  }
  return text;
}

}  // namespace config
