/*
 * Renders one page at its displayed size and measures how much of a fractional rectangle is inked,
 * counting a pixel as ink when any of its first three bytes is below 250. Each pixel takes four
 * bytes in the bitmap. Fractions become pixel rows and columns by scaling with the bitmap's height
 * and width.
 */
#include "selftest/ink_probe.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "selftest/probes.h"
#include "util/result.h"

namespace selftest {

float ink_ratio_in_region(const engine::PdfDoc& doc, int page_index, float x0, float y0, float x1,
                          float y1) {
  engine::PageSize size = engine::page_size(doc, page_index);
  auto bitmap = engine::render_page_bitmap(doc, page_index, saturate_to_i32(size.width),
                                           saturate_to_i32(size.height));
  if (!bitmap.ok()) return -1;
  const uint32_t w = static_cast<uint32_t>(bitmap->width),
                 h = static_cast<uint32_t>(bitmap->height);
  // Bounds are cut at the bitmap's edge, and negative fractions saturate to 0. For example, on a
  // 600-row bitmap, y0 0.9 and y1 1.2 give rows 540 up to 600, because 720 is clamped.
  const uint32_t r0 = std::min(saturate_to_u32(y0 * h), h),
                 r1 = std::min(saturate_to_u32(y1 * h), h);
  const uint32_t c0 = std::min(saturate_to_u32(x0 * w), w),
                 c1 = std::min(saturate_to_u32(x1 * w), w);
  // An inverted or zero-width region returns 0 before any division.
  if (r1 <= r0 || c1 <= c0) return 0;
  uint64_t ink = 0;
  for (uint32_t y = r0; y < r1; ++y)
    for (uint32_t x = c0; x < c1; ++x) {
      const uint8_t* p = bitmap->pixels.data() + (static_cast<size_t>(y) * w + x) * 4;
      if (p[0] < 250 || p[1] < 250 || p[2] < 250) ++ink;
    }
  const uint64_t pixels = static_cast<uint64_t>(r1 - r0) * (c1 - c0);
  return static_cast<float>(static_cast<double>(ink) /
                            static_cast<double>(pixels < 2 ? 1 : pixels));
}

}  // namespace selftest
