/*
 * Turns pages into Raster pictures and tests their pixels. poppler_raster renders one page through
 * pdftoppm to a PPM file and parses it, and raster_of converts an engine PageBitmap. count_pixels
 * and bounding_box apply a PixelTest over a picture or a clamped region. The colour tests rest on
 * spread, the largest channel minus the smallest.
 */
#include "raster_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>

#include "engine/document_ops.h"
#include "support/commands.h"
#include "support/test_env.h"

namespace enginetest {

Raster poppler_raster(const std::filesystem::path& pdf, int page_number, int dpi,
                      const std::filesystem::path& scratch,
                      const std::vector<std::string>& options) {
  // The prefix carries the page number, so different pages rendered into one scratch folder use
  // different files.
  const std::filesystem::path prefix = scratch / ("poppler-" + std::to_string(page_number));
  // With -f and -l both set to the page and -singlefile, pdftoppm writes exactly prefix plus
  // ".ppm".
  std::vector<std::string> argv = {"pdftoppm",
                                   "-r",
                                   std::to_string(dpi),
                                   "-f",
                                   std::to_string(page_number),
                                   "-l",
                                   std::to_string(page_number),
                                   "-singlefile"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(pdf.string());
  argv.push_back(prefix.string());
  // A failed render is reported but not fatal, so parsing goes on with whatever file is there.
  EXPECT_EQ(testsupport::run_command(argv), 0);
  std::istringstream in(testsupport::read_file(prefix.string() + ".ppm"));
  std::string magic;
  Raster r;
  int max = 0;
  in >> magic >> r.width >> r.height >> max;
  // Skips the single whitespace byte that separates the header from the binary pixels.
  in.get();
  r.pixels.resize(static_cast<size_t>(r.width) * r.height);
  for (Rgb& p : r.pixels) {
    // Starts white, so bytes that a short file cannot supply stay 255.
    unsigned char rgb[3] = {255, 255, 255};
    in.read(reinterpret_cast<char*>(rgb), 3);
    p = {rgb[0], rgb[1], rgb[2]};
  }
  return r;
}

Raster raster_of(const engine::PageBitmap& bitmap) {
  Raster r{bitmap.width, bitmap.height, {}};
  r.pixels.resize(static_cast<size_t>(r.width) * r.height);
  for (size_t i = 0; i < r.pixels.size(); ++i) {
    // Four bytes per pixel, read as blue, green, red. Rows are taken as packed with no padding.
    const uint8_t* p = &bitmap.pixels[i * 4];
    r.pixels[i] = {p[2], p[1], p[0]};
  }
  return r;
}

int count_pixels(const Raster& r, Region g, const PixelTest& test) {
  int n = 0;
  // Clamping makes a region of x from -5 to 10 on a picture 8 wide cover columns 0 to 7.
  for (int y = std::max(g.y0, 0); y < std::min(g.y1, r.height); ++y)
    for (int x = std::max(g.x0, 0); x < std::min(g.x1, r.width); ++x) n += test(r.at(x, y)) ? 1 : 0;
  return n;
}

int count_pixels(const Raster& r, const PixelTest& test) {
  return count_pixels(r, Region{0, 0, r.width, r.height}, test);
}

Region bounding_box(const Raster& r, const PixelTest& test) {
  // Starts inverted (x0 at the width, x1 at 0), so the first passing pixel sets all four edges.
  Region box{r.width, r.height, 0, 0};
  bool any = false;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x)
      if (test(r.at(x, y))) {
        any = true;
        box.x0 = std::min(box.x0, x), box.y0 = std::min(box.y0, y);
        // The +1 keeps x1 and y1 exclusive: a lone pixel at (3,4) gives the box {3,4,4,5}.
        box.x1 = std::max(box.x1, x + 1), box.y1 = std::max(box.y1, y + 1);
      }
  return any ? box : Region{};
}

namespace {
// For (200,30,30), spread is 170.
int spread(Rgb c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }
}  // namespace

// No colour is both dark and coloured, since one needs a spread below 25 and the other 25 or more.
bool is_dark(Rgb c) { return std::max({c.r, c.g, c.b}) < 180 && spread(c) < 25; }
bool is_coloured(Rgb c) { return spread(c) >= 25; }
// (200,30,30) is reddish; (120,110,100) is not, as red leads green by only 10.
bool is_reddish(Rgb c) { return c.r > c.g + 15 && c.r > c.b + 15; }
bool is_blue(Rgb c) { return c.b > 180 && c.r < 100 && c.g < 100; }

}  // namespace enginetest
