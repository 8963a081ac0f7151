/*
 * Tests the overlay engine at three levels: the pure helpers (opacity from a percent, placeholder
 * expansion, line position, tile grid), font loading with fallback, and real drawing with
 * draw_text_overlays on PDFs built for each test. Each test writes its input PDFs and PNGs into
 * its own IsolatedEnv. overlay_file opens a file, draws and saves the copy beside it. The results
 * are checked as pictures from poppler_raster or render_page_bitmap, and as text from pdftotext.
 * The font tests and the system candidate list need the Noto CJK and DejaVu files at the fixed
 * paths below.
 */
#include "engine/overlays/overlays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/image_codec.h"
#include "raster_checks.h"
#include "support/test_env.h"
#include "support/test_pdf_files.h"
#include "util/test_pdf_writer.h"

namespace engine {
namespace {

using testsupport::write_pdf;

namespace fs = std::filesystem;
using enginetest::count_pixels;
using enginetest::Raster;
using enginetest::Region;
using testsupport::IsolatedEnv;

// Face index 3 of this collection is expected to be the first system candidate; both paths are
// opened directly, so these tests need the fonts installed there.
constexpr const char* kNotoTc = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Builds a solid w by h RGBA picture, adding four bytes for each pixel, and marks a test failure
// if PNG encoding fails before the file is written.
fs::path write_png(const fs::path& path, uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b,
                   uint8_t a = 255) {
  platform::RgbaImage image{w, h, {}};
  for (uint32_t i = 0; i < w * h; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, a});
  auto png = platform::encode_png(image);
  EXPECT_TRUE(png);
  testsupport::write_file(path, png.value());
  return path;
}

// Draws the overlays on a file's pages and saves the result beside it.
fs::path overlay_file(const fs::path& in, const config::OutputOptions& options,
                      const std::string& out_name) {
  // EXPECT rather than ASSERT: a failed open, draw or save is reported but the function still
  // returns the output path.
  auto doc = open_pdf_file(in);
  EXPECT_TRUE(doc) << doc.error().text;
  util::Status drawn = draw_text_overlays(*doc, options);
  EXPECT_TRUE(drawn) << drawn.error().text;
  const fs::path out = in.parent_path() / out_name;
  EXPECT_TRUE(save_pdf_file(*doc, out));
  return out;
}

std::string pdftotext(const fs::path& pdf, int page) {
  std::string out;
  EXPECT_EQ(testsupport::run_command({"pdftotext", "-f", std::to_string(page), "-l",
                                      std::to_string(page), pdf.string(), "-"},
                                     &out),
            0);
  return out;
}

// Turns all four overlay switches off, so each test enables only the overlays it checks.
config::OutputOptions no_overlays() {
  config::OutputOptions o;
  o.wm_on = o.num_on = o.stamp_on = o.hf_on = false;
  return o;
}

TEST(OverlayMath, AlphaPlaceholdersAndPositions) {
  struct AlphaRow {
    float percent;
    uint32_t alpha;
  } alpha_rows[] = {{20, 51}, {100, 255}, {0, 0}, {1, 2}, {150, 255}, {-5, 0}, {NAN, 0}};
  for (const auto& row : alpha_rows) {
    SCOPED_TRACE(row.percent);
    EXPECT_EQ(watermark_alpha(row.percent), row.alpha);
  }

  std::tm now{};
  // tm_mon counts from 0 and tm_year from 1900, so this is 2026-03-05 09:07, written with leading
  // zeros.
  now.tm_year = 2026 - 1900, now.tm_mon = 2, now.tm_mday = 5, now.tm_hour = 9, now.tm_min = 7;
  struct TextRow {
    const char* name;
    std::string text, label, expected;
  } text_rows[] = {
      {"all", "{名稱} {頁}/{總} {日期} {時間}", "報告", "報告 3/12 2026-03-05 09:07"},
      {"repeated", "{頁}{頁}", "", "33"},
      {"label holding a later placeholder", "{名稱}", "到{日期}", "到2026-03-05"},
      {"label holding its own placeholder", "{名稱}", "{名稱}", "{名稱}"},
      {"label holding an earlier placeholder", "{名稱}", "{頁}", "{頁}"},
      {"unknown braces stay", "{序號} {", "", "{序號} {"},
  };
  for (const auto& row : text_rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(expand_header_text(row.text, 3, 12, row.label, now), row.expected);
  }

  // 34.015747 pt is 12 mm (12 / 25.4 × 72); code 2 right-aligns with the same margin, while code 1
  // and an unknown code such as 9 centre the line: (595 - 100) / 2 = 247.5.
  EXPECT_NEAR(text_line_x(0, 595, 100), 34.015747, 1e-4);
  EXPECT_NEAR(text_line_x(2, 595, 100), 595 - 34.015747 - 100, 1e-4);
  EXPECT_NEAR(text_line_x(1, 595, 100), 247.5, 1e-4);
  EXPECT_NEAR(text_line_x(9, 595, 100), 247.5, 1e-4);
}

TEST(OverlayMath, TileGrid) {
  // A4, size 60, text 240 wide: R = 515.5 + 240, step 330, gap 240 → 2
  // columns and 3 rows either side of the centre are tried; flat, the
  // ±240 window keeps rows −2..2, 3 copies in even rows and 4 in odd ones.
  const auto flat = watermark_tile_centres(595, 842, 60, 240, 0);
  // Rows -2 to 2: the three even rows hold 3 copies each and the two odd rows hold 4 each, so 9 +
  // 8 = 17.
  EXPECT_EQ(flat.size(), 17u);
  ASSERT_FALSE(flat.empty());
  double max_u = 0, max_v = 0;
  for (const Point& c : flat) {
    max_u = std::max(max_u, std::abs(c.x - 297.5));
    max_v = std::max(max_v, std::abs(c.y - 421));
    EXPECT_TRUE(c.x > -240 && c.x < 595 + 240 && c.y > -240 && c.y < 842 + 240);
  }
  EXPECT_NEAR(max_u, 330 + 165, 1e-6);  // column −2 of an odd row
  EXPECT_NEAR(max_v, 2 * 240, 1e-6);
  // Rows alternate their half-step shift, also for negative odd rows.
  int shifted_rows = 0;
  for (const Point& c : flat)
    if (std::abs(c.x - 297.5 - 165) < 1e-6 && std::abs(c.y - 421 + 240) < 1e-6) ++shifted_rows;
  EXPECT_EQ(shifted_rows, 1);

  // A size of zero or below, or an infinite text width, gives no tiles at all.
  EXPECT_TRUE(watermark_tile_centres(595, 842, 0, 240, 45).empty());
  EXPECT_TRUE(watermark_tile_centres(595, 842, -3, 240, 45).empty());
  EXPECT_TRUE(watermark_tile_centres(595, 842, 60, INFINITY, 45).empty());
  // A vanishing size would make the ratio huge: the grid stays capped.
  const auto tiny = watermark_tile_centres(595, 842, 1e-30, 0, 45);
  // The 25 by 41 bound keeps the grid finite even when the size is nearly zero.
  EXPECT_LE(tiny.size(), 25u * 41u);
  EXPECT_FALSE(tiny.empty());
}

TEST(OverlayFonts, LayoutCoverageAndFallback) {
  // Takes candidate (path, face index) pairs and the texts the chosen font must draw.
  auto noto = load_overlay_font({{kNotoTc, 3}}, {"機密文件"});
  ASSERT_TRUE(noto) << noto.error().text;
  TextLine line = noto.value()->layout_text_line("機密文件", 60);
  // CJK ideographs advance one em each.
  EXPECT_NEAR(line.width, 240, 0.5);
  ASSERT_FALSE(line.segments.empty());
  EXPECT_EQ(line.segments.front().kind, PathSegment::kMoveTo);
  EXPECT_EQ(line.segments.back().kind, PathSegment::kClose);
  for (const PathSegment& s : line.segments) {
    if (s.kind == PathSegment::kClose) continue;
    // Every outline point must lie in the line's box: x from just left of 0 to 245, y from -20
    // below the baseline up to the 60 pt size.
    EXPECT_TRUE(s.p1x > -5 && s.p1x < 245 && s.p1y > -20 && s.p1y < 60) << s.p1x << "," << s.p1y;
  }
  // Blanks advance and draw nothing; invalid UTF-8 still advances.
  EXPECT_TRUE(noto.value()->layout_text_line("   ", 10).segments.empty());
  EXPECT_GT(noto.value()->layout_text_line("   ", 10).width, 0);
  EXPECT_GT(noto.value()->layout_text_line("\xff", 10).width, 0);
  // Only the empty string has zero width.
  EXPECT_EQ(noto.value()->layout_text_line("", 10).width, 0);

  // DejaVu parses but has no Han characters: chosen only when nothing that
  // covers them parses, and the Han characters then come from an installed
  // font that has them.
  auto fallback = load_overlay_font({{"/nonexistent/font.ttf", 0}, {kDejaVu, 0}}, {"機密"});
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(fallback.value()->covers("機密"));
  EXPECT_EQ(fallback.value()->face_count(), 2u);
  // With DejaVu listed first, the loaded font still covers the Han text, which it lacks.
  auto covering = load_overlay_font({{kDejaVu, 0}, {kNotoTc, 3}}, {"機密", "Page 1"});
  ASSERT_TRUE(covering);
  EXPECT_TRUE(covering.value()->covers("機密"));

  IsolatedEnv env;
  testsupport::write_file(env.root() / "junk.ttf", "not a font at all");
  // An unparsable file and a missing file leave no usable face, so loading fails with the fixed
  // error text checked below.
  auto none = load_overlay_font({{env.root() / "junk.ttf", 0}, {"/nonexistent.ttc", 3}}, {"x"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "找不到可用的字型");

  // The system list leads with the Traditional Chinese face.
  auto candidates = overlay_font_candidates();
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates.front().path, fs::path(kNotoTc));
  EXPECT_EQ(candidates.front().face_index, 3);
}

// Every overlay on pages turned 0, 90, 180 and 270 degrees that all show as
// upright A4: each lands at the same displayed place, checked on
// pdftoppm's pictures.
TEST(Overlays, PlacementOnEveryRotation) {
  IsolatedEnv env;
  util::TestPdfDocument spec;
  for (int rotate : {0, 90, 180, 270}) {
    util::TestPdfPage page;
    // Turned pages swap the media box's width and height, so all four display as 595 by 842.
    page.width = rotate % 180 ? 842 : 595;
    page.height = rotate % 180 ? 595 : 842;
    page.rotate = rotate;
    spec.pages.push_back(page);
  }
  const fs::path in = write_pdf(env.root() / "turned.pdf", spec);
  config::OutputOptions o = no_overlays();
  // Full opacity, red, at 80 pt, so the watermark's pixels are easy to pick out for the slope
  // check.
  o.wm_on = true, o.wm_text = "機密", o.wm_size = 80, o.wm_alpha = 100, o.wm_red = true;
  o.stamp_on = true, o.stamp_last = false;
  o.stamp = write_png(env.root() / "stamp.png", 200, 100, 0, 0, 255).string();
  o.hf_on = true, o.head = "Quorvel 標題", o.head_pos = 0, o.foot = "頁尾 {頁}/{總}",
  o.foot_pos = 2;
  o.num_on = true, o.num_fmt = "{頁}", o.num_pos = 1, o.num_top = false;
  const fs::path out = overlay_file(in, o, "out.pdf");

  for (int p = 1; p <= 4; ++p) {
    SCOPED_TRACE("page " + std::to_string(p));
    const Raster r = enginetest::poppler_raster(out, p, 72, env.root());
    ASSERT_EQ(r.width, 595);
    ASSERT_EQ(r.height, 842);
    // Header: 12 mm from the left, baseline 6 mm + 9 pt below the top.
    EXPECT_GT(count_pixels(r, Region{30, 12, 297, 32}, enginetest::is_dark), 20);
    // The header starts 12 mm (about 34 pt) from the left, so columns 0 to 30 must stay empty.
    EXPECT_EQ(count_pixels(r, Region{0, 0, 31, 60}, enginetest::is_dark), 0);
    // Footer: ends 12 mm from the right, baseline 5 mm above the bottom.
    EXPECT_GT(count_pixels(r, Region{420, 812, 562, 835}, enginetest::is_dark), 20);
    EXPECT_EQ(count_pixels(r, Region{564, 760, 595, 842}, enginetest::is_dark), 0);
    // Page number: centred, baseline 7 mm above the bottom.
    EXPECT_GT(count_pixels(r, Region{280, 806, 316, 826}, enginetest::is_dark), 5);
    EXPECT_EQ(count_pixels(r, Region{34, 790, 270, 842}, enginetest::is_dark), 0);
    // Stamp: 35 mm wide, 20 mm from the right and 25 mm from the bottom.
    const Region stamp = enginetest::bounding_box(r, enginetest::is_blue);
    // 35 mm is 99.21 pt, 20 mm is 56.69 pt and 25 mm is 70.87 pt; the 200 by 100 image keeps its
    // 2:1 shape, so it is 49.61 pt tall.
    EXPECT_NEAR(stamp.x0, 595 - 56.69 - 99.21, 2);
    EXPECT_NEAR(stamp.x1, 595 - 56.69, 2);
    EXPECT_NEAR(stamp.y1, 842 - 70.87, 2);
    EXPECT_NEAR(stamp.y0, 842 - 70.87 - 49.61, 2);
    // Watermark: centred, rising to the right at 45 degrees.
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x)
        if (enginetest::is_reddish(r.at(x, y))) {
          n += 1, sx += x, sy += y, sxx += double(x) * x, syy += double(y) * y,
              sxy += double(x) * y;
        }
    ASSERT_GT(n, 500);
    const double mx = sx / n, my = sy / n;
    EXPECT_NEAR(mx, 297.5, 8);
    EXPECT_NEAR(my, 421, 8);
    const double cxx = sxx / n - mx * mx, cyy = syy / n - my * my, cxy = sxy / n - mx * my;
    // Half the atan2 of twice the covariance against the difference of the variances is the major
    // axis angle, converted here to degrees.
    const double axis = 0.5 * std::atan2(2 * cxy, cxx - cyy) * 180 / M_PI;
    EXPECT_NEAR(axis, -45, 8);  // image rows run downwards
  }
}

// The tiled watermark of the default text: the page's own text stays the
// only text, copies cover the whole page, and the outline is stored once.
TEST(Overlays, TiledWatermarkKeepsTextAndStaysSmall) {
  IsolatedEnv env;
  const fs::path one = write_pdf(env.root() / "one.pdf", util::numbered_test_pages(1, 595, 842));
  const fs::path ten = write_pdf(env.root() / "ten.pdf", util::numbered_test_pages(10, 595, 842));
  config::OutputOptions o = no_overlays();
  o.wm_on = true, o.wm_tile = true;  // "機密文件", 60 pt, 45°, 20 %, red
  const fs::path out_one = overlay_file(one, o, "one-out.pdf");
  const fs::path out_ten = overlay_file(ten, o, "ten-out.pdf");

  const auto size_one = fs::file_size(out_one), size_ten = fs::file_size(out_ten);
  EXPECT_LT(size_ten, 200u * 1024);
  // The extra output for nine more pages, minus what the input itself grew, divided by 9 gives the
  // cost of one more page.
  const double per_page =
      (double(size_ten) - double(size_one) - (fs::file_size(ten) - fs::file_size(one))) / 9;
  // RecordProperty attaches the measured value to the test's report output.
  RecordProperty("bytes_per_page", std::to_string(per_page));
  EXPECT_LT(per_page, 4096) << "each further page should cost only the references to the outline";

  for (int p : {1, 7}) {
    const std::string text = pdftotext(out_ten, p);
    EXPECT_NE(text.find("Page " + std::to_string(p)), std::string::npos) << text;
    // The watermark glyphs are drawn as shapes, so none of its characters appears in the extracted
    // text.
    EXPECT_EQ(text.find("機"), std::string::npos) << text;
  }
  std::string check;
  EXPECT_EQ(testsupport::run_command({"qpdf", "--check", out_ten.string()}, &check), 0) << check;

  const Raster r = enginetest::poppler_raster(out_ten, 3, 36, env.root());
  const int hw = r.width / 2, hh = r.height / 2;
  // At least 200 reddish pixels in each quarter of the page shows that the copies cover the whole
  // page.
  for (Region q : {Region{0, 0, hw, hh}, Region{hw, 0, r.width, hh}, Region{0, hh, hw, r.height},
                   Region{hw, hh, r.width, r.height}})
    EXPECT_GT(count_pixels(r, q, enginetest::is_reddish), 200);
  // 20 % of (200, 40, 40) over white, never darker.
  for (const auto& px : r.pixels) {
    if (!enginetest::is_reddish(px)) continue;
    // 20 % of (200, 40, 40) over white gives r = 255 - 0.2 × 55 = 244 and g = 255 - 0.2 × 215 =
    // 212, so 240 and 205 leave room for smoothed edges.
    ASSERT_GE(px.g, 205);
    ASSERT_GE(px.r, 240);
  }
}

TEST(Overlays, OpacityOfAGrayWatermark) {
  IsolatedEnv env;
  util::TestPdfDocument spec;
  spec.pages.push_back({});
  const fs::path in = write_pdf(env.root() / "blank.pdf", spec);
  struct Row {
    float percent;
    int darkest;
  } rows[] = {{20, 226}, {100, 110}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.percent);
    config::OutputOptions o = no_overlays();
    o.wm_on = true, o.wm_text = "一", o.wm_size = 300, o.wm_red = false, o.wm_alpha = row.percent;
    auto doc = open_pdf_file(in);
    ASSERT_TRUE(doc);
    ASSERT_TRUE(draw_text_overlays(*doc, o));
    auto bitmap = render_page_bitmap(*doc, 0, 306, 396);
    ASSERT_TRUE(bitmap);
    const Raster r = enginetest::raster_of(*bitmap);
    int darkest = 255;
    // The minimum green value marks the darkest pixel of the gray glyph.
    for (const auto& px : r.pixels) darkest = std::min(darkest, px.g);
    EXPECT_NEAR(darkest, row.darkest, 3);
  }
}

TEST(Overlays, BlankTextsCentringAndLastPageStamp) {
  IsolatedEnv env;
  const fs::path in = write_pdf(env.root() / "three.pdf", util::numbered_test_pages(3, 595, 842));
  config::OutputOptions o = no_overlays();
  o.wm_on = true, o.wm_text = " \t\u3000";  // blank: no watermark
  // With an empty label, "  {名稱} " expands to blanks only, so no header is drawn; code 7 is not a
  // known footer position.
  o.hf_on = true, o.head = "  {名稱} ", o.doc_label = "", o.foot = "F{頁}", o.foot_pos = 7;
  o.stamp_on = true, o.stamp_last = true;
  o.stamp = write_png(env.root() / "s.png", 20, 10, 0, 0, 255).string();
  const fs::path out = overlay_file(in, o, "out.pdf");

  for (int p = 1; p <= 3; ++p) {
    SCOPED_TRACE(p);
    const Raster r = enginetest::poppler_raster(out, p, 72, env.root());
    EXPECT_EQ(count_pixels(r, enginetest::is_reddish), 0);
    // No header; the page's own line sits lower (720 pt up).
    EXPECT_EQ(count_pixels(r, Region{0, 0, 595, 40}, enginetest::is_dark), 0);
    // The footer, at an unknown position code, is centred.
    const Raster bottom{r.width, 30, {r.pixels.end() - 30 * r.width, r.pixels.end()}};
    const Region foot_band = enginetest::bounding_box(bottom, enginetest::is_dark);
    ASSERT_GT(foot_band.x1, foot_band.x0);
    EXPECT_NEAR((foot_band.x0 + foot_band.x1) / 2.0, 297.5, 4);
    // stamp_last puts the stamp on page 3 only.
    EXPECT_EQ(count_pixels(r, enginetest::is_blue) > 0, p == 3);
  }
}

TEST(Overlays, Failures) {
  IsolatedEnv env;
  auto doc = open_pdf_file(write_pdf(env.root() / "a.pdf", util::numbered_test_pages(1)));
  ASSERT_TRUE(doc);
  // The length is given explicitly because the string holds zero bytes; this tiny GIF and the PNG
  // signature followed by garbage must both be rejected with the same format message.
  testsupport::write_file(env.root() / "logo.gif",
                          std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13));
  testsupport::write_file(env.root() / "broken.png",
                          std::string("\x89PNG\r\n\x1a\n", 8) + "garbage");
  struct Row {
    const char* name;
    fs::path stamp;
    std::string message;
  } rows[] = {
      {"gif", env.root() / "logo.gif", "圖片格式不支援（請用 PNG 或 JPG）"},
      {"broken png", env.root() / "broken.png", "圖片格式不支援（請用 PNG 或 JPG）"},
      {"missing", env.root() / "none.png", "讀不到圖片：找不到檔案或資料夾 (os error 2)"},
      {"folder", env.root(), "讀不到圖片：這是資料夾，不是檔案 (os error 21)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    config::OutputOptions o = no_overlays();
    o.stamp_on = true, o.stamp = row.stamp.string();
    util::Status st = draw_text_overlays(*doc, o);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, row.message);
  }
  // A document without pages still needs its stamp image.
  auto empty = new_pdf_doc();
  ASSERT_TRUE(empty);
  config::OutputOptions o = no_overlays();
  o.num_on = true;
  // With no pages, turning on page numbers succeeds because there is nothing to draw.
  EXPECT_TRUE(draw_text_overlays(*empty, o));
  o.stamp_on = true, o.stamp = (env.root() / "none.png").string();
  // With the stamp on and its file missing, drawing fails even though the document has no page.
  EXPECT_FALSE(draw_text_overlays(*empty, o));

  // An empty path list on an existing page succeeds.
  EXPECT_TRUE(draw_glyph_paths(*doc, 0, {}, 0));
  util::Status past =
      draw_glyph_paths(*doc, 5, {PathSegment{PathSegment::kMoveTo, 1, 1}}, 0xFF000000u);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().text, "第 6 頁損壞");
}

}  // namespace
}  // namespace engine
