/*
 * Pure arithmetic for the page view: fitting page sizes to pixel boxes, reshaping rendered pixels,
 * and mapping strip positions to cells and drop slots. Odd inputs (NaN, infinities, negatives,
 * huge values) are clamped to a defined result instead of failing.
 */
#include "app/page_view/page_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace app {

namespace {

// Toward zero; NaN → 0, above the range → the largest value; then ≥ 1.
uint32_t to_side(float v) {
  if (!(v >= 1.0f)) return 1;  // NaN, negative, below one
  // 2^32 is exact as a float; any value at or above it would overflow the cast.
  if (v >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return std::max<uint32_t>(1, static_cast<uint32_t>(v));
}

}  // namespace

PixelFit fit_page_pixels(float w, float h, uint32_t size) {
  size = std::clamp<uint32_t>(size, 1, kMaxPageImageSide);
  w = std::isnan(w) ? 0.0f : std::fabs(w);
  h = std::isnan(h) ? 0.0f : std::fabs(h);
  float longer = std::max(w, h);
  // Zero, NaN or infinite sizes give 1 × 1 rather than dividing by zero.
  if (!(longer > 0.0f) || std::isinf(longer)) return PixelFit{1, 1};
  float scale = static_cast<float>(size) / longer;
  // Example: a 612 × 792 page at size 160 has scale 160/792 ≈ 0.202, giving 123 × 160 after
  // truncation.
  PixelFit fit{to_side(w * scale), to_side(h * scale)};
  // Float rounding can push a side just past size; the min keeps both within it.
  fit.width = std::min(fit.width, size);
  fit.height = std::min(fit.height, size);
  return fit;
}

void bgrx_to_rgba(std::vector<uint8_t>& pixels) {
  // A trailing partial pixel, when the size is not a multiple of 4, is left untouched.
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    std::swap(pixels[i], pixels[i + 2]);
    pixels[i + 3] = 255;
  }
}

platform::RgbaImage rotate_image(platform::RgbaImage src, int32_t rotation) {
  const size_t w = size_t(src.width), h = size_t(src.height);
  if (rotation == 180) {
    // Reversing the 32-bit words flips both axes at once while keeping each pixel's channels
    // together; this needs exactly width × height pixels.
    auto* px = reinterpret_cast<uint32_t*>(src.pixels.data());
    std::reverse(px, px + w * h);
    return src;
  }
  if (rotation != 90 && rotation != 270) return src;
  platform::RgbaImage out;
  // A quarter turn swaps width and height; the buffer size stays the same.
  out.width = src.height;
  out.height = src.width;
  out.pixels.resize(src.pixels.size());
  const auto* in = reinterpret_cast<const uint32_t*>(src.pixels.data());
  auto* o = reinterpret_cast<uint32_t*>(out.pixels.data());
  const size_t ow = h, oh = w;
  for (size_t y = 0; y < oh; ++y) {
    for (size_t x = 0; x < ow; ++x) {
      // 90: out(x, y) = src(y, H − 1 − x); 270: out(x, y) = src(W − 1 − y, x).
      size_t sx = rotation == 90 ? y : w - 1 - y;
      size_t sy = rotation == 90 ? h - 1 - x : x;
      o[y * ow + x] = in[sy * w + sx];
    }
  }
  return out;
}

uint32_t large_image_size(float area_w, float area_h, float pixels_per_point) {
  float s = std::max(area_w, area_h) * pixels_per_point;
  // Example: a 700-point side at 2 pixels per point is 1400, rounded up to 1500; NaN, negative or
  // tiny areas become 300, and large ones stop at 2400. The 1e9 cap keeps the conversion in range.
  uint64_t whole = (s > 0 && !std::isnan(s)) ? (s >= 1e9f ? 1000000000u : uint64_t(s)) : 0;
  uint64_t size = (whole + 299) / 300 * 300;
  return uint32_t(std::clamp<uint64_t>(size, 300, kMaxPageImageSide));
}

std::pair<uint64_t, uint64_t> visible_cells(float left, float right, uint64_t count) {
  double first = std::max(0.0, std::floor(double(left) / kCellPitch));
  // Example: left 100, right 300 and 10 cells give floor(100/92) = 1 and ceil(300/92) = 4, so
  // cells 1 to 3.
  double end = std::min(double(count), std::ceil(double(right) / kCellPitch));
  if (std::isnan(first) || std::isnan(end) || end <= first) return {0, 0};
  return {uint64_t(first), uint64_t(end)};
}

uint64_t drop_slot(float content_x, uint64_t count) {
  // Example: x = 140 gives 140/92 ≈ 1.52, rounded to slot 2.
  double k = std::round(double(content_x) / kCellPitch);  // halves away from zero
  if (!(k > 0)) return 0;
  return std::min<uint64_t>(count, uint64_t(std::min(k, 1e18)));
}

std::optional<uint64_t> move_target(uint64_t from, uint64_t slot) {
  // Taking the page out shifts later slots down by one. From 1, slot 4 lands at 3, while slots 1
  // and 2 both mean no move.
  uint64_t to = slot > from ? slot - 1 : slot;
  if (to == from) return std::nullopt;
  return to;
}

uint64_t shown_index(uint64_t selected, uint64_t count) {
  return count == 0 ? 0 : std::min(selected, count - 1);
}

}  // namespace app
