/*
 * Reads a settings file through the platform's short-line reader, using this header's line and
 * file size limits.
 */
#include "config/text_lines.h"

#include <utility>

#include "platform/file_ops.h"
#include "util/result.h"

namespace config {

std::string read_settings_text(const std::filesystem::path& file) {
  auto read = platform::read_short_lines(file, kSettingsLineMaxBytes, kSettingsFileMaxBytes);
  return read ? std::move(read.value()) : std::string();
}

}  // namespace config
