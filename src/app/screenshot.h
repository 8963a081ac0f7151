// Writing the window's picture in screenshot mode (--shot).
//
// The format comes from the path's extension, letter case ignored: png, jpg
// or jpeg (quality 75), bmp. Any other extension writes nothing. The picture
// goes to a temporary file beside the target and is renamed over it, so a
// failed write never leaves a truncated picture behind. No ImGui or GL here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

enum class ShotFormat { kNone, kPng, kJpeg, kBmp };

ShotFormat shot_format_for(const std::string& path);

// RGBA rows from the top; the alpha is written as given.
struct RgbaPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// True when the file was written. Failures are logged.
bool write_screenshot_file(const std::string& path, const RgbaPicture& picture);

}  // namespace app
