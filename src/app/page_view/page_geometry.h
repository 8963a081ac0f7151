// The page view's arithmetic, kept apart from the drawing so it can be
// checked on its own: the renderer's fit and rotation, the large image's
// size steps, the strip's visible cells and drop slots, the shown index.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/image_codec.h"

namespace app {

// Longest side the renderer ever draws: the large view's biggest step.
inline constexpr uint32_t kMaxPageImageSide = 2400;

struct PixelFit {
  uint32_t width = 1;
  uint32_t height = 1;
};

// The page of w × h points fitted so its longer side is `size` pixels, in
// 32-bit float arithmetic, each side cut toward zero and raised to at least 1.
// Page sizes come from the file: their magnitudes are used, a side that is
// not a number counts as 0, and neither side ever exceeds the (capped) size.
PixelFit fit_page_pixels(float w, float h, uint32_t size);

// BGRx rows (stride width × 4) to RGBA with alpha 255, in place.
void bgrx_to_rgba(std::vector<uint8_t>& pixels);

// Turns a picture clockwise by 90, 180 or 270 degrees; other values leave it.
platform::RgbaImage rotate_image(platform::RgbaImage image, int32_t rotation);

// The large image's request: the area's longer side in pixels, in steps of
// 300 from 300 to 2400.
uint32_t large_image_size(float area_w, float area_h, float pixels_per_point);

// Thumbnail strip geometry, in points.
inline constexpr float kCellPitch = 92;
inline constexpr float kCellWidth = 86;
inline constexpr float kCellHeight = 110;
inline constexpr float kImageBoxWidth = 78;
inline constexpr float kImageBoxHeight = 86;
inline constexpr float kImageBoxCentreY = 47;
inline constexpr uint32_t kThumbnailSize = 160;

// Cells first ≤ i < end that meet the visible content from left to right.
std::pair<uint64_t, uint64_t> visible_cells(float left, float right, uint64_t count);

// The insertion slot under content x: x / 92 rounded (halves away from 0),
// limited to 0..count.
uint64_t drop_slot(float content_x, uint64_t count);

// Where a page dragged from `from` lands when dropped at `slot`; nothing
// when it stays where it is.
std::optional<uint64_t> move_target(uint64_t from, uint64_t slot);

// min(selected, n − 1), 0 for an empty list.
uint64_t shown_index(uint64_t selected, uint64_t count);

}  // namespace app
