// Characters the main overlay font lacks come from the installed fonts that
// have them: an emoji watermark draws the emoji, not the font's "missing" box.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "engine/overlays/font_outlines.h"
#include "engine/overlays/overlays.h"
#include "platform/file_ops.h"
#include "raster_checks.h"
#include "support/test_env.h"
#include "util/test_pdf_writer.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotoTc = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kSymbola = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";

std::unique_ptr<OverlayFont> only(const char* path, int face) {
  auto bytes = platform::read_file(path);
  EXPECT_TRUE(bytes) << path;
  return bytes ? OverlayFont::parse(std::move(bytes.value()), face) : nullptr;
}

// The same outline, point for point.
bool same_outline(const TextLine& a, const TextLine& b) {
  if (a.segments.size() != b.segments.size() || a.width != b.width) return false;
  for (size_t i = 0; i < a.segments.size(); ++i) {
    const PathSegment &x = a.segments[i], &y = b.segments[i];
    if (x.kind != y.kind || x.p1x != y.p1x || x.p1y != y.p1y || x.p3x != y.p3x || x.p3y != y.p3y)
      return false;
  }
  return true;
}

TEST(FontFallback, EachCharacterComesFromTheFirstFontThatHasIt) {
  const std::string text = "😀機🔥OK";
  auto font = load_overlay_font(overlay_font_candidates(), {text});
  ASSERT_TRUE(font) << font.error().text;
  EXPECT_TRUE(font.value()->covers(text));
  EXPECT_GE(font.value()->face_count(), 2u);
  struct Row {
    const char* character;
    const char* from;
    int face;
  };
  // fontconfig names DejaVu Sans for 😀 and Symbola for 🔥 here.
  const Row rows[] = {{"機", kNotoTc, 3}, {"O", kNotoTc, 3}, {"😀", kDejaVu, 0}, {"🔥", kSymbola, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.character);
    auto reference = only(row.from, row.face);
    ASSERT_TRUE(reference);
    ASSERT_TRUE(reference->covers(row.character));
    TextLine drawn = font.value()->layout_text_line(row.character, 60);
    EXPECT_FALSE(drawn.segments.empty());
    EXPECT_TRUE(same_outline(drawn, reference->layout_text_line(row.character, 60)));
  }
  // No installed font has U+10FFFD: a visible replacement, not nothing.
  EXPECT_FALSE(font.value()->covers("\U0010FFFD"));
  EXPECT_FALSE(font.value()->layout_text_line("\U0010FFFD", 60).segments.empty());
}

TEST(FontFallback, AnEmojiWatermarkIsDrawnNotBoxed) {
  testsupport::IsolatedEnv env;
  const fs::path in = env.root() / "page.pdf";
  testsupport::write_file(in, util::write_test_pdf(util::numbered_test_pages(1, 595, 842)));
  auto watermarked = [&](const std::string& text, const std::string& name) {
    auto doc = open_pdf_file(in);
    EXPECT_TRUE(doc);
    config::OutputOptions o;
    o.wm_on = true, o.num_on = o.stamp_on = o.hf_on = false;
    o.wm_text = text, o.wm_size = 120, o.wm_alpha = 100;
    EXPECT_TRUE(draw_text_overlays(*doc, o));
    const fs::path out = env.root() / name;
    EXPECT_TRUE(save_pdf_file(*doc, out));
    return enginetest::poppler_raster(out, 1, 36, env.root());
  };
  // Two characters no installed font has draw the replacement; two emoji
  // must draw something else: before fonts fell back, both were the same
  // "missing" boxes.
  const enginetest::Raster emoji = watermarked("😀🔥", "emoji.pdf");
  const enginetest::Raster missing = watermarked("\U0010FFFD\U0010FFFD", "missing.pdf");
  ASSERT_EQ(emoji.pixels.size(), missing.pixels.size());
  int differing = 0;
  for (size_t i = 0; i < emoji.pixels.size(); ++i) {
    const auto &a = emoji.pixels[i], &b = missing.pixels[i];
    if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 90) ++differing;
  }
  EXPECT_GT(differing, 500);
  EXPECT_GT(
      enginetest::count_pixels(emoji, [](enginetest::Rgb c) { return c.r + c.g + c.b < 600; }),
      500);
}

}  // namespace
}  // namespace engine
