// file:// URLs for local paths, as LibreOffice and the browser need them.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// "file://" and the absolute path, every byte other than ASCII letters,
// digits and "-._~/:" written as %XX (upper case): a blank is "%20", "#"
// "%23", "%" "%25", a CJK letter the escapes of its UTF-8 bytes. A relative
// path is made absolute first.
std::string to_file_url_path(const std::filesystem::path& path);

}  // namespace platform
