// Pictures of pages for the overlay and colour tests: pdftoppm's (a renderer
// no one here wrote) and PDFium's, with counts of the pixels in a region.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/document_ops.h"

namespace enginetest {

struct Rgb {
  int r = 255, g = 255, b = 255;
};

// A page picture, rows from the top.
struct Raster {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
  Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// pdftoppm's picture of one page (1-based) at dpi, with more of its
// options (such as "-hide-annotations").
Raster poppler_raster(const std::filesystem::path& pdf, int page_number, int dpi,
                      const std::filesystem::path& scratch,
                      const std::vector<std::string>& options = {});

Raster raster_of(const engine::PageBitmap& bitmap);

// Region in pixels, [x0, x1) × [y0, y1), clamped to the picture.
struct Region {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

using PixelTest = std::function<bool(Rgb)>;
int count_pixels(const Raster& r, Region region, const PixelTest& test);
int count_pixels(const Raster& r, const PixelTest& test);

// The bounding box of the pixels that pass; all zero when none does.
Region bounding_box(const Raster& r, const PixelTest& test);

bool is_dark(Rgb c);      // gray ink: every channel below 180, little spread
bool is_coloured(Rgb c);  // spread of 25 or more
bool is_reddish(Rgb c);   // red clearly above green and blue
bool is_blue(Rgb c);      // strong blue

}  // namespace enginetest
