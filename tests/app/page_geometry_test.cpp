// The page view's arithmetic: the renderer's fit and rotation, the large
// image's size steps, the strip's visible cells and drop slots.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "app/page_view/page_geometry.h"
#include "platform/image_codec.h"

namespace app {
namespace {

TEST(PageFit, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float w, h;
    uint32_t size, want_w, want_h;
  } cases[] = {
      {595, 842, 160, 113, 160},  // 113.06 cut, not rounded
      {595, 842, 300, 211, 300},  // 211.995 cut
      {595, 842, 900, 635, 900},  // 900.00006 stays within the size
      {842, 595, 160, 160, 113},
      {0, 0, 160, 1, 1},
      {nan, 842, 160, 1, 160},
      {nan, nan, 160, 1, 1},
      {-595, 842, 160, 113, 160},
      {-595, -842, 160, 113, 160},  // both negative: never beyond the size
      {inf, 842, 160, 1, 1},
      {1, 14400, 2400, 1, 2400},
      {595, 842, 100000, 1695, 2400},  // the size is capped at 2400
      {595, 842, 0, 1, 1},
  };
  for (const auto& c : cases) {
    PixelFit f = fit_page_pixels(c.w, c.h, c.size);
    EXPECT_EQ(f.width, c.want_w) << c.w << "x" << c.h << "@" << c.size;
    EXPECT_EQ(f.height, c.want_h) << c.w << "x" << c.h << "@" << c.size;
  }
}

// A 3 × 2 picture whose pixel (x, y) has red = 10 x + y.
platform::RgbaImage three_by_two() {
  platform::RgbaImage pic{3, 2, {}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      pic.pixels.insert(pic.pixels.end(), {uint8_t(10 * x + y), 0, 0, 255});
  return pic;
}
int red_at(const platform::RgbaImage& p, uint32_t x, uint32_t y) {
  return p.pixels[(y * p.width + x) * 4];
}

TEST(PageRotation, QuarterTurnsAndHalfTurn) {
  platform::RgbaImage r90 = rotate_image(three_by_two(), 90);
  ASSERT_EQ(r90.width, 2u);
  ASSERT_EQ(r90.height, 3u);
  // out(x, y) = src(y, H − 1 − x): the source's bottom-left lands top-left.
  EXPECT_EQ(red_at(r90, 0, 0), 1);   // src(0, 1)
  EXPECT_EQ(red_at(r90, 1, 0), 0);   // src(0, 0)
  EXPECT_EQ(red_at(r90, 0, 2), 21);  // src(2, 1)
  platform::RgbaImage r270 = rotate_image(three_by_two(), 270);
  ASSERT_EQ(r270.width, 2u);
  // out(x, y) = src(W − 1 − y, x)
  EXPECT_EQ(red_at(r270, 0, 0), 20);  // src(2, 0)
  EXPECT_EQ(red_at(r270, 1, 2), 1);   // src(0, 1)
  platform::RgbaImage r180 = rotate_image(three_by_two(), 180);
  EXPECT_EQ(r180.width, 3u);
  EXPECT_EQ(red_at(r180, 0, 0), 21);
  EXPECT_EQ(red_at(r180, 2, 1), 0);
  platform::RgbaImage r45 = rotate_image(three_by_two(), 45);
  EXPECT_EQ(r45.pixels, three_by_two().pixels);
}

TEST(PageRotation, BgrxBecomesRgbaWithFullAlpha) {
  std::vector<uint8_t> px = {1, 2, 3, 0, 9, 8, 7, 77};
  bgrx_to_rgba(px);
  EXPECT_EQ(px, (std::vector<uint8_t>{3, 2, 1, 255, 7, 8, 9, 255}));
}

TEST(LargeImage, SizeSteps) {
  EXPECT_EQ(large_image_size(800, 600, 1.25f), 1200u);
  EXPECT_EQ(large_image_size(150, 100, 1.0f), 300u);
  EXPECT_EQ(large_image_size(3000, 500, 1.0f), 2400u);
  EXPECT_EQ(large_image_size(-10, -20, 1.0f), 300u);
  EXPECT_EQ(large_image_size(601, 10, 1.0f), 900u);
  EXPECT_EQ(large_image_size(std::numeric_limits<float>::quiet_NaN(), 10, 1.0f), 300u);
}

TEST(ThumbnailStrip, VisibleCells) {
  EXPECT_EQ(visible_cells(100, 400, 10), (std::pair<uint64_t, uint64_t>{1, 5}));  // cells 1..4
  EXPECT_EQ(visible_cells(0, 1000, 3), (std::pair<uint64_t, uint64_t>{0, 3}));
  EXPECT_EQ(visible_cells(900, 1000, 3), (std::pair<uint64_t, uint64_t>{0, 0}));  // nothing drawn
  EXPECT_EQ(visible_cells(-50, 50, 0), (std::pair<uint64_t, uint64_t>{0, 0}));
}

TEST(ThumbnailStrip, DropSlotsAndMoves) {
  EXPECT_EQ(drop_slot(46, 5), 1u);  // 0.5 rounds away from zero
  EXPECT_EQ(drop_slot(45.9f, 5), 0u);
  EXPECT_EQ(drop_slot(-300, 5), 0u);
  EXPECT_EQ(drop_slot(5000, 5), 5u);
  struct Case {
    uint64_t from, slot;
    std::optional<uint64_t> to;
  } cases[] = {
      {0, 4, 3},
      {0, 0, std::nullopt},
      {0, 1, std::nullopt},
      {2, 2, std::nullopt},
      {2, 3, std::nullopt},
      {4, 0, 0},
      {4, 5, std::nullopt},
      {1, 5, 4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(move_target(c.from, c.slot), c.to) << c.from << "@" << c.slot;
}

TEST(ThumbnailStrip, ShownIndexClamps) {
  EXPECT_EQ(shown_index(7, 3), 2u);
  EXPECT_EQ(shown_index(1, 3), 1u);
  EXPECT_EQ(shown_index(5, 0), 0u);
}

}  // namespace
}  // namespace app
