// Writing the window's picture in screenshot mode (--shot).
//
// The format comes from the path's extension, letter case ignored: png, jpg
// or jpeg (quality 75), bmp. Any other extension writes nothing. The picture
// goes to a temporary file beside the target and is renamed over it, so a
// failed write never leaves a truncated picture behind. No ImGui or GL here.
// PNG and JPEG come from the program's one codec; BMP from stb.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/image_codec.h"

namespace app {

enum class ShotFormat { kNone, kPng, kJpeg, kBmp };

ShotFormat shot_format_for(const std::string& path);

// True when the file was written. Failures are logged.
bool write_screenshot_file(const std::string& path, const platform::RgbaImage& picture);

}  // namespace app
