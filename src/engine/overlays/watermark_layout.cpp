/*
 * Computes the watermark's colour, its opacity as a 0–255 alpha, and the centres at which copies
 * of a tiled watermark are drawn. The tiles form a staggered grid that is rotated about the page
 * centre and kept only where a copy can reach the page.
 */
#include "engine/overlays/watermark_layout.h"

#include <algorithm>
#include <cmath>

#include "engine/colour/colour.h"

namespace engine {

std::array<uint32_t, 3> watermark_rgb(const config::OutputOptions& o) {
  uint32_t r = 110, g = 110, b = 110;
  if (o.wm_red) r = 200, g = 40, b = 40;
  // Gray is applied after the red choice, so a red watermark on gray output becomes the luma of
  // red.
  if (o.gray) r = g = b = luma(r, g, b);
  return {r, g, b};
}

uint32_t watermark_alpha(float percent) {
  // In double, percent × 2.55 gives 254.99999… for 100 %; dividing last
  // keeps 100 % exact.
  const double v = static_cast<double>(percent) * 255.0 / 100.0;
  // !(v > 0) catches NaN as well as zero and negative percentages.
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  // Truncation rounds down: 50 % gives 127.5, so the alpha is 127.
  return static_cast<uint32_t>(std::trunc(v));
}

std::vector<Point> watermark_tile_centres(double w, double h, double size, double text_width,
                                          double angle_degrees) {
  std::vector<Point> out;
  if (!(size > 0) || !std::isfinite(size) || !std::isfinite(text_width) ||
      !std::isfinite(angle_degrees) || !std::isfinite(w) || !std::isfinite(h))
    return out;
  const double theta = angle_degrees * 0.017453292;
  const double cs = std::cos(theta), sn = std::sin(theta);
  const double tw = std::max(text_width, 0.0);
  // Copies on a row stand one text width plus 1.5 sizes apart. Rows are 4 sizes apart, and odd
  // rows, negative ones included, shift by half a step.
  const double step = 1.5 * size + tw;
  const double gap = 4.0 * size;
  // Half the page diagonal plus one text width: a 600×800 page with text 200 wide gives a reach of
  // 700.
  const double reach = 0.5 * std::sqrt(w * w + h * h) + tw;
  // Clamped as floating point before the conversion: a huge ratio must not
  // reach an integer conversion it would overflow.
  const int nx = static_cast<int>(std::min(std::trunc(reach / step), 12.0));
  // At most 25 columns by 41 rows of candidate centres are tried.
  const int ny = static_cast<int>(std::min(std::trunc(reach / gap), 20.0));
  for (int i = -nx; i <= nx; ++i) {
    for (int j = -ny; j <= ny; ++j) {
      const double u = i * step + (j % 2 != 0 ? step / 2 : 0.0);
      const double v = j * gap;
      const double cx = w / 2 + u * cs - v * sn;
      const double cy = h / 2 + u * sn + v * cs;
      // Keeps centres within one text width of the page, where part of the text can still fall on
      // it.
      if (-tw < cx && cx < w + tw && -tw < cy && cy < h + tw) out.push_back({cx, cy});
    }
  }
  return out;
}

}  // namespace engine
