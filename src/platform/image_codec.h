// PNG and JPEG: decoding with format detection, and encoding.
//
// One codec for the whole program (stamps and letterheads, page-image export,
// the self-test's pictures, the window's screenshot). Pure functions on
// memory; safe from any thread. Decoding refuses images over kMaxPixels so a
// hostile file cannot ask for gigabytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/result.h"

namespace platform {

// A decoded picture: rows from the top, each pixel red, green, blue, alpha.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4
};

inline constexpr uint64_t kMaxPixels = 100'000'000;

enum class ImageFormat { kUnknown, kPng, kJpeg };

// By the signature bytes, not the file name.
ImageFormat detect_image_format(const std::string& bytes);

// PNG (any colour type, 16-bit reduced, palette and tRNS expanded) or JPEG
// (gray, RGB, CMYK). The error text is "無法讀取圖片".
util::Result<RgbaImage> decode_image(const std::string& bytes);

// 8-bit RGBA PNG; 8-bit RGB (alpha dropped) when keep_alpha is false.
util::Result<std::string> encode_png(const RgbaImage& image, bool keep_alpha = true);

// Baseline JPEG of the RGB channels (alpha is dropped), quality 1..100.
// kGray writes one gray component from the red channel, for pictures whose
// samples are gray already (a decoded gray JPEG has red = green = blue).
enum class JpegColour { kRgb, kGray };
util::Result<std::string> encode_jpeg(const RgbaImage& image, int quality,
                                      JpegColour colour = JpegColour::kRgb);

}  // namespace platform
