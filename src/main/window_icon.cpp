// The window icon: a dark printer on a gold rounded square, a cream sheet
// going in at the top and a red sheet with two cream lines coming out.
// Computed in single precision so the edge pixels come out exactly the same
// everywhere (4×4 samples per pixel).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "main/window_start.h"

namespace mainentry {

namespace {

struct Rgb {
  float r, g, b;
};
constexpr Rgb kRed{200, 50, 46};
constexpr Rgb kCream{251, 247, 238};
constexpr Rgb kDark{26, 26, 32};
constexpr Rgb kGold{212, 169, 74};

bool in_rounded_box(float x, float y, float cx, float cy, float w, float h, float r2) {
  float dx = std::max(std::fabs(x - cx) - w, 0.0f);
  float dy = std::max(std::fabs(y - cy) - h, 0.0f);
  return dx * dx + dy * dy <= r2;
}

std::optional<Rgb> sample(float x, float y) {
  if (std::fabs(x) > 0.94f || std::fabs(y) > 0.94f) return std::nullopt;
  float ex = std::max(std::fabs(x) - 0.64f, 0.0f);
  float ey = std::max(std::fabs(y) - 0.64f, 0.0f);
  if (ex * ex + ey * ey > 0.09f) return std::nullopt;
  if (in_rounded_box(x, y, 0.0f, 0.46f, 0.37f, 0.27f, 0.0025f)) {
    bool line = in_rounded_box(x, y, 0.0f, 0.40f, 0.26f, 0.025f, 0.0004f) ||
                in_rounded_box(x, y, 0.0f, 0.58f, 0.26f, 0.025f, 0.0004f);
    return line ? kCream : kRed;
  }
  if (in_rounded_box(x, y, 0.0f, 0.02f, 0.56f, 0.22f, 0.0144f)) {
    float lx = x - 0.48f, ly = y + 0.14f;
    return lx * lx + ly * ly <= 0.0049f ? kGold : kDark;
  }
  if (in_rounded_box(x, y, 0.0f, -0.42f, 0.37f, 0.27f, 0.0025f)) return kCream;
  return kGold;
}

uint8_t to_byte(float v) { return uint8_t(std::clamp(v, 0.0f, 255.0f)); }

}  // namespace

std::vector<uint8_t> render_window_icon() {
  std::vector<uint8_t> px(size_t(kIconSize) * kIconSize * 4, 0);
  for (int r = 0; r < kIconSize; ++r) {
    for (int c = 0; c < kIconSize; ++c) {
      float sr = 0, sg = 0, sb = 0;
      int n = 0;
      for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
          float x = ((float(i) + 0.5f) * 0.25f + float(c) - 32.0f) * 0.03125f;
          float y = ((float(j) + 0.5f) * 0.25f + float(r) - 32.0f) * 0.03125f;
          if (auto s = sample(x, y)) {
            sr += s->r;
            sg += s->g;
            sb += s->b;
            ++n;
          }
        }
      }
      if (n == 0) continue;
      uint8_t* p = &px[(size_t(r) * kIconSize + c) * 4];
      p[0] = to_byte(sr / float(n));
      p[1] = to_byte(sg / float(n));
      p[2] = to_byte(sb / float(n));
      p[3] = to_byte(float(n) * 0.0625f * 255.0f);
    }
  }
  return px;
}

}  // namespace mainentry
