/*
 * Builds a file URL by making the path absolute and percent-encoding every byte outside a fixed
 * ASCII set; a path that cannot be made absolute is encoded as given.
 */
#include "platform/file_url.h"

#include <system_error>

namespace platform {

std::string to_file_url_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  const std::string text = (ec ? path : abs).string();
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == ':';
    if (keep) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      // The high nibble comes first, then the low one: byte 0xE4 gives %E4.
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

}  // namespace platform
