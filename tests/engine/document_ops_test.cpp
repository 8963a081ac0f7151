/*
 * Tests the engine's document operations: opening, saving, page sizes, text, titles, rendering,
 * placing images, several pages per sheet and damaged input. Each test builds its PDFs with the
 * test writer inside an IsolatedEnv folder. It then checks the engine's answers against qpdf,
 * pdfinfo, pdftotext or a poppler raster of the same file. Rendered bitmaps are read through the
 * local pixel helpers and compared with a colour tolerance, because two renderers rarely agree
 * byte for byte.
 */
#include "engine/document_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <utility>

#include "pdfium/pdfium_api.h"
#include "raster_checks.h"
#include "support/commands.h"
#include "support/small_disk.h"
#include "support/test_env.h"
#include "support/test_pdf_files.h"
#include "util/test_pdf_writer.h"

namespace engine {
namespace {

using testsupport::write_pdf;

namespace fs = std::filesystem;
using testsupport::IsolatedEnv;
using util::TestPdfDocument;
using util::TestPdfPage;

using enginetest::Raster;
using enginetest::Rgb;

// Bitmaps are row-major with four bytes per pixel, and the colour is read from bytes 2, 1 and 0 in
// that order. For example, pixel (3, 2) of a 200-wide bitmap starts at byte (2 × 200 + 3) × 4 =
// 1612.
Rgb pixel(const PageBitmap& bm, int x, int y) {
  const uint8_t* p = bm.pixels.data() + (static_cast<size_t>(y) * bm.width + x) * 4;
  return {p[2], p[1], p[0]};
}

// Each channel must lie within the tolerance on its own. With the default of 40, (10,120,250) is
// near (0,128,255), but with a tolerance of 5 it is not.
bool near(Rgb a, Rgb b, int tolerance = 40) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

// Formats a colour for failure messages.
std::string describe(Rgb c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Lets the probe loops read a poppler raster with the same call as an engine bitmap.
Rgb pixel(const Raster& r, int x, int y) { return r.at(x, y); }

// Splits on any whitespace, so text comparisons ignore line breaks and spacing that differ between
// extractors.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A 2 × 2 picture: red top left, green top right, blue bottom left, yellow
// bottom right.
RgbaImage corner_image() {
  // The bytes run RGBA, row by row: red, green on the top row, then blue, yellow.
  return {2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255}};
}

TEST(DocumentOps, OpenSaveRoundTripPassesQpdfCheck) {
  IsolatedEnv env;
  TestPdfDocument spec = util::numbered_test_pages(3);
  spec.pages[1].annotations.push_back({100, 100, 50, 50});
  spec.outline = {{"Start", 0}, {"End", 2}};
  const fs::path in = write_pdf(env.root() / "in.pdf", spec);

  auto doc = open_pdf_file(in);
  ASSERT_TRUE(doc) << doc.error().text;
  const fs::path out = env.root() / "out.pdf";
  // Filler that the save must replace. Any leftover tail would show up in the qpdf check or the
  // reopen.
  testsupport::write_file(out, std::string(100000, 'x'));  // written over
  ASSERT_TRUE(save_pdf_file(*doc, out));
  std::string check;
  EXPECT_EQ(testsupport::run_command({"qpdf", "--check", out.string()}, &check), 0) << check;
  auto again = open_pdf_file(out);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(page_count(*again), 3u);
  // Index 2 is the third page, whose text carries "Page 3".
  EXPECT_NE(page_text(*again, 2).find("Page 3"), std::string::npos);
}

// Encryption as PDFium reads it, an empty user password included (such a
// file opens without asking), and the copy PDFium saves of it.
TEST(DocumentOps, EncryptionIsSeenEvenWithAnEmptyUserPassword) {
  IsolatedEnv env;
  const fs::path plain = write_pdf(env.root() / "plain.pdf", util::numbered_test_pages(1));
  const fs::path locked = env.root() / "locked.pdf";
  // The user password is the empty string, the owner password is set, and AES-256 is used.
  ASSERT_EQ(testsupport::run_command(
                {"qpdf", "--encrypt", "", "owner", "256", "--", plain.string(), locked.string()}),
            0);
  // The plain file must read as unencrypted and the locked one as encrypted, both before and after
  // a save.
  for (const auto& [file, encrypted] : {std::pair{plain, false}, std::pair{locked, true}}) {
    SCOPED_TRACE(file.filename().string());
    auto doc = open_pdf_file(file);
    ASSERT_TRUE(doc) << doc.error().text;
    EXPECT_EQ(is_encrypted(*doc), encrypted);
    const fs::path copy = env.root() / ("copy-" + file.filename().string());
    ASSERT_TRUE(save_pdf_file(*doc, copy));
    auto again = open_pdf_file(copy);
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(is_encrypted(*again), encrypted);
  }
}

TEST(DocumentOps, FileErrors) {
  IsolatedEnv env;
  auto missing = open_pdf_file(env.root() / "missing.pdf");
  ASSERT_FALSE(missing);
  // The messages carry the OS error number: 2 for a missing path, 21 for a directory.
  EXPECT_EQ(missing.error().text, "讀不到檔案：找不到檔案或資料夾 (os error 2)");
  auto folder = open_pdf_file(env.root());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text, "讀不到檔案：這是資料夾，不是檔案 (os error 21)");

  auto doc = open_pdf_file(write_pdf(env.root() / "a.pdf", util::numbered_test_pages(1)));
  ASSERT_TRUE(doc);
  // A save into a folder that does not exist fails with error 2 rather than creating the folders.
  util::Status st = save_pdf_file(*doc, env.root() / "no" / "such" / "folder.pdf");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "寫不出檔案：找不到檔案或資料夾 (os error 2)");

  // A full folder is named, and no cut file stays for a whole one.
  const fs::path small = env.root() / "小磁碟";
  testsupport::SmallDisk disk(small, 4);
  // Where no separate file system can be mounted, the disk-full part of the test is skipped.
  if (!disk.mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
  // A 40-page document, expected not to fit on the small disk.
  auto many = open_pdf_file(write_pdf(env.root() / "b.pdf", util::numbered_test_pages(40)));
  ASSERT_TRUE(many);
  st = save_pdf_file(*many, small / "out.pdf");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "磁碟空間不足，無法寫入：" + small.string());
  // The failed save must leave nothing behind, not even a truncated file.
  EXPECT_TRUE(fs::is_empty(small));
}

TEST(DocumentOps, PageSizesAndRotationMatchPdfinfo) {
  IsolatedEnv env;
  TestPdfDocument spec;
  // One 300 × 500 page for each rotation, followed by a fifth page with a fractional width and a
  // box moved off the origin.
  const int rotations[] = {0, 90, 180, 270};
  for (int r : rotations) {
    TestPdfPage page;
    page.width = 300;
    page.height = 500;
    page.rotate = r;
    spec.pages.push_back(page);
  }
  spec.pages.push_back({});
  spec.pages.back().width = 200.5f;
  spec.pages.back().height = 100;
  spec.pages.back().origin_x = 50;
  spec.pages.back().origin_y = -20;
  const fs::path file = write_pdf(env.root() / "sizes.pdf", spec);
  auto doc = open_pdf_file(file);
  ASSERT_TRUE(doc);
  ASSERT_EQ(page_count(*doc), 5u);

  std::string info;
  ASSERT_EQ(testsupport::run_command({"pdfinfo", "-f", "1", "-l", "5", file.string()}, &info), 0);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    std::smatch m;
    const std::string n = std::to_string(i + 1);
    ASSERT_TRUE(
        std::regex_search(info, m, std::regex("Page +" + n + " size: +([0-9.]+) x ([0-9.]+)")));
    float w = std::stof(m[1]), h = std::stof(m[2]);
    ASSERT_TRUE(std::regex_search(info, m, std::regex("Page +" + n + " rot: +([0-9]+)")));
    // pdfinfo reports the unrotated box, while page_size reports the displayed size. For 90 and
    // 270 the sides swap, so rotate 90 expects 500 × 300.
    if (std::stoi(m[1]) % 180 != 0) std::swap(w, h);
    PageSize got = page_size(*doc, i);
    EXPECT_NEAR(got.width, w, 0.01);
    EXPECT_NEAR(got.height, h, 0.01);
  }
  // Out-of-range indexes, negative ones included, fall back to 595 × 842.
  for (int index : {5, 100, -1}) {
    PageSize past = page_size(*doc, index);
    EXPECT_EQ(past.width, 595.0f);
    EXPECT_EQ(past.height, 842.0f);
  }
}

TEST(DocumentOps, NewDocumentsAndBlankPagesAppend) {
  IsolatedEnv env;
  // A fresh document has no pages and no stored bytes until it is saved.
  auto fresh = new_pdf_doc();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(page_count(*fresh), 0u);
  EXPECT_TRUE(fresh->bytes().empty());
  ASSERT_TRUE(add_blank_page(*fresh, 100, 200));
  EXPECT_EQ(page_count(*fresh), 1u);

  auto doc = open_pdf_file(write_pdf(env.root() / "three.pdf", util::numbered_test_pages(3)));
  ASSERT_TRUE(doc);
  // The blank page is appended as index 3, and the existing pages keep their text.
  ASSERT_TRUE(add_blank_page(*doc, 300, 150));
  ASSERT_EQ(page_count(*doc), 4u);
  EXPECT_EQ(page_size(*doc, 3).width, 300.0f);
  EXPECT_EQ(page_size(*doc, 3).height, 150.0f);
  EXPECT_NE(page_text(*doc, 2).find("Page 3"), std::string::npos);
  EXPECT_EQ(page_text(*doc, 3), "");
}

TEST(DocumentOps, TextMatchesPdftotext) {
  IsolatedEnv env;
  TestPdfDocument spec;
  spec.pages.push_back({});
  // Parentheses, a percent sign and a backslash are characters that must be escaped in PDF
  // strings, so they test the round trip of literal text.
  spec.pages[0].texts = {{72, 700, 14, "Quarterly report (draft)"},
                         {72, 660, 12, "Totals: 1,234.50 and 42%"},
                         {300, 400, 10, "back\\slash"}};
  spec.pages.push_back({});
  const fs::path file = write_pdf(env.root() / "text.pdf", spec);
  auto doc = open_pdf_file(file);
  ASSERT_TRUE(doc);
  std::string poppler;
  ASSERT_EQ(
      testsupport::run_command({"pdftotext", "-f", "1", "-l", "1", file.string(), "-"}, &poppler),
      0);
  // Only the word sequences must match, since the layout of whitespace differs between extractors.
  EXPECT_EQ(words(page_text(*doc, 0)), words(poppler));
  EXPECT_EQ(page_text(*doc, 1), "");
  // Both an empty page and an index past the end give an empty string.
  EXPECT_EQ(page_text(*doc, 7), "");
}

TEST(DocumentOps, Titles) {
  IsolatedEnv env;
  std::string long_cjk, fitting_cjk;
  // With 400 characters the title is kept and with 600 it is dropped, so the engine's limit lies
  // between those lengths.
  for (int i = 0; i < 600; ++i) long_cjk += "測";
  for (int i = 0; i < 400; ++i) fitting_cjk += "試";
  struct Row {
    const char* name;
    std::string title;
    std::string expected;
  };
  const Row rows[] = {
      {"none", "", ""},
      {"ascii and CJK", "Quorvel 測試文件", "Quorvel 測試文件"},
      {"outside the basic plane", "A😀B", "A😀B"},
      {"400 CJK characters fit", fitting_cjk, fitting_cjk},
      {"600 CJK characters do not", long_cjk, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestPdfDocument spec = util::numbered_test_pages(1);
    spec.title = row.title;
    auto doc = open_pdf_file(write_pdf(env.root() / "title.pdf", spec));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc_title(*doc), row.expected);
  }
}

TEST(DocumentOps, RenderingAgreesWithPdftoppm) {
  IsolatedEnv env;
  TestPdfDocument spec;
  TestPdfPage plain;
  plain.width = 200;
  plain.height = 100;
  // Black square at x 20..60, y 10..50 (from the bottom).
  plain.rects.push_back({20, 10, 40, 40, 0, 0, 0});
  // The colour (0, 0.5, 1) renders as about (0,128,255). The rectangle covers x 120..180 and,
  // measured from the top, y 10..50.
  plain.rects.push_back({120, 50, 60, 40, 0, 0.5f, 1});
  spec.pages.push_back(plain);
  TestPdfPage turned = plain;
  turned.rotate = 90;
  spec.pages.push_back(turned);
  spec.pages.push_back({});  // blank
  spec.pages.back().width = 50;
  spec.pages.back().height = 50;
  const fs::path file = write_pdf(env.root() / "render.pdf", spec);
  auto doc = open_pdf_file(file);
  ASSERT_TRUE(doc);

  {
    SCOPED_TRACE("plain page at 1 pixel per point");
    auto bm = render_page_bitmap(*doc, 0, 200, 100);
    ASSERT_TRUE(bm) << bm.error().text;
    ASSERT_EQ(bm->pixels.size(), 200u * 100u * 4u);
    Raster poppler = enginetest::poppler_raster(file, 1, 72, env.root());
    ASSERT_EQ(poppler.width, 200);
    ASSERT_EQ(poppler.height, 100);
    // Probe rows count from the top. The square spans 10..50 from the bottom, which is 50..90 from
    // the top, so (40,70) lies inside it.
    const std::pair<int, int> probes[] = {{40, 70}, {10, 10}, {150, 30}, {100, 95}, {190, 50}};
    for (auto [x, y] : probes) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      EXPECT_TRUE(near(pixel(*bm, x, y), pixel(poppler, x, y)))
          << describe(pixel(*bm, x, y)) << " vs " << describe(pixel(poppler, x, y));
    }
    EXPECT_TRUE(near(pixel(*bm, 40, 70), {0, 0, 0}, 5));
    EXPECT_TRUE(near(pixel(*bm, 150, 30), {0, 128, 255}, 5));
    // The alpha byte of the first pixel must be fully opaque.
    EXPECT_EQ(bm->pixels[3], 255);
  }
  {
    SCOPED_TRACE("a /Rotate 90 page comes back turned");
    // A 200 × 100 page with /Rotate 90 is displayed 100 wide and 200 tall.
    auto bm = render_page_bitmap(*doc, 1, 100, 200);
    ASSERT_TRUE(bm);
    Raster poppler = enginetest::poppler_raster(file, 2, 72, env.root());
    ASSERT_EQ(poppler.width, 100);
    // Turned clockwise: the page's lower-left square is now at the top left.
    EXPECT_TRUE(near(pixel(*bm, 30, 40), {0, 0, 0}, 5)) << describe(pixel(*bm, 30, 40));
    EXPECT_TRUE(near(pixel(*bm, 30, 40), pixel(poppler, 30, 40)));
    EXPECT_TRUE(near(pixel(*bm, 70, 150), pixel(poppler, 70, 150)));
  }
  {
    SCOPED_TRACE("blank page, 1 × 1 and odd sizes");
    for (auto [w, h] : {std::pair{1, 1}, std::pair{37, 11}}) {
      auto bm = render_page_bitmap(*doc, 2, w, h);
      ASSERT_TRUE(bm);
      EXPECT_EQ(bm->width, w);
      EXPECT_EQ(bm->height, h);
      // Every byte, alpha included, is 255, so the blank page renders as opaque white even at 1 ×
      // 1 and odd sizes.
      for (uint8_t v : bm->pixels) ASSERT_EQ(v, 255);
    }
  }
  // Index 3 of a three-page document is reported with a 1-based page number, "page 4".
  auto past = render_page_bitmap(*doc, 3, 10, 10);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().text, "第 4 頁損壞");
  // Zero, negative and very large sizes are all refused with the same out-of-memory message.
  for (auto [w, h] : {std::pair{0, 10}, std::pair{10, -1}, std::pair{100000, 100000}}) {
    auto refused = render_page_bitmap(*doc, 0, w, h);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "記憶體不足");
  }
}

TEST(DocumentOps, RenderSizesAreClamped) {
  struct Row {
    const char* name;
    PageSize page;
    double dpi;
    int32_t w, h;
  };
  // Pixels equal points × dpi / 72. For Letter at 100 dpi that is 612 × 100 / 72 = 850 and 792 ×
  // 100 / 72 = 1100. Zero, NaN and infinite sides fall back to 1 × 1.
  const Row rows[] = {
      {"A4 at 72 dpi", {595, 842}, 72, 595, 842}, {"letter at 100 dpi", {612, 792}, 100, 850, 1100},
      {"tiny", {0.1f, 0.1f}, 72, 1, 1},           {"zero", {0, 500}, 72, 1, 1},
      {"not a number", {NAN, 500}, 72, 1, 1},     {"infinite", {INFINITY, 500}, 72, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PixelSize got = render_size_for(row.page, row.dpi);
    EXPECT_EQ(got.width, row.w);
    EXPECT_EQ(got.height, row.h);
  }
  // Huge pages at 600 dpi must stay within kMaxRenderSide and kMaxRenderPixels while keeping at
  // least one pixel per side.
  for (PageSize huge : {PageSize{14400, 14400}, PageSize{1e9f, 10}, PageSize{3e38f, 3e38f}}) {
    PixelSize got = render_size_for(huge, 600);
    EXPECT_GE(got.width, 1);
    EXPECT_GE(got.height, 1);
    EXPECT_LE(got.width, kMaxRenderSide);
    EXPECT_LE(static_cast<int64_t>(got.width) * got.height, kMaxRenderPixels);
  }
  // At 600 dpi, 14400 × 7200 points would be 120000 × 60000 pixels. The clamped size must keep the
  // 2:1 ratio.
  PixelSize wide = render_size_for({14400, 7200}, 600);
  EXPECT_NEAR(static_cast<double>(wide.width) / wide.height, 2.0, 0.01);
}

TEST(DocumentOps, PlacedImagesReadUprightOnEveryRotation) {
  IsolatedEnv env;
  struct Row {
    const char* name;
    int rotate;
    float origin_x, origin_y;
    bool own_box;
  };
  const Row rows[] = {
      {"rotate 0", 0, 0, 0, true},
      {"rotate 90", 90, 0, 0, true},
      {"rotate 180", 180, 0, 0, true},
      {"rotate 270", 270, 0, 0, true},
      {"box away from the origin", 0, 100, 50, true},
      {"box away from the origin, rotate 90", 90, 100, 50, true},
      {"no box of its own", 0, 0, 0, false},
  };
  // The rectangle sits at x 20, y 30 from the bottom of the displayed page and measures 80 × 60.
  const PlaceRect rect{20, 30, 80, 60};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestPdfDocument spec;
    TestPdfPage page;
    page.width = 200;
    page.height = 300;
    page.rotate = row.rotate;
    page.origin_x = row.origin_x;
    page.origin_y = row.origin_y;
    // The last row leaves the page without a media box of its own.
    page.own_media_box = row.own_box;
    spec.pages.push_back(page);
    auto doc = open_pdf_file(write_pdf(env.root() / "place.pdf", spec));
    ASSERT_TRUE(doc);
    ASSERT_TRUE(place_image_on_page(*doc, 0, corner_image(), rect));

    const fs::path placed = env.root() / "placed.pdf";
    ASSERT_TRUE(save_pdf_file(*doc, placed));
    auto reopened = open_pdf_file(placed);
    ASSERT_TRUE(reopened);
    const PageSize shown = page_size(*reopened, 0);
    // Rendering at the displayed size in points gives one pixel per point, which matches poppler
    // at 72 dpi.
    const int W = static_cast<int>(std::lround(shown.width)),
              H = static_cast<int>(std::lround(shown.height));
    auto ours = render_page_bitmap(*reopened, 0, W, H);
    ASSERT_TRUE(ours);
    Raster poppler = enginetest::poppler_raster(placed, 1, 72, env.root());
    ASSERT_EQ(poppler.width, W);
    ASSERT_EQ(poppler.height, H);

    // Quadrant centres of the placed rectangle, in displayed pixels.
    const int left = static_cast<int>(rect.x), top = H - static_cast<int>(rect.y + rect.h);
    const int qw = static_cast<int>(rect.w / 4), qh = static_cast<int>(rect.h / 4);
    const struct {
      int x, y;
      Rgb colour;
    } probes[] = {
        {left + qw, top + qh, {255, 0, 0}},     {left + 3 * qw, top + qh, {0, 255, 0}},
        {left + qw, top + 3 * qh, {0, 0, 255}}, {left + 3 * qw, top + 3 * qh, {255, 255, 0}},
        {left - 10, top + qh, {255, 255, 255}},
    };
    for (const auto& p : probes) {
      SCOPED_TRACE(describe(p.colour));
      EXPECT_TRUE(near(pixel(*ours, p.x, p.y), p.colour)) << describe(pixel(*ours, p.x, p.y));
      // Both renderers must show the picture upright, with red at its top left, whatever the
      // page's rotation or box.
      EXPECT_TRUE(near(pixel(poppler, p.x, p.y), p.colour)) << describe(pixel(poppler, p.x, p.y));
    }
  }
}

TEST(DocumentOps, PlacingImageFailures) {
  IsolatedEnv env;
  auto doc = open_pdf_file(write_pdf(env.root() / "one.pdf", util::numbered_test_pages(1)));
  ASSERT_TRUE(doc);
  // Index 1 does not exist in a one-page document.
  util::Status past = place_image_on_page(*doc, 1, corner_image(), {0, 0, 10, 10});
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().text, "第 2 頁損壞");
  // A 4 × 4 RGBA image needs 64 bytes, but only 10 are given.
  RgbaImage short_pixels{4, 4, std::vector<uint8_t>(10, 0)};
  util::Status bad = place_image_on_page(*doc, 0, short_pixels, {0, 0, 10, 10});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "無法放入圖片");
  // An image with no size and no pixels is also refused.
  EXPECT_FALSE(place_image_on_page(*doc, 0, RgbaImage{}, {0, 0, 10, 10}));
}

TEST(DocumentOps, MaskedImagesAndAnnotationsRender) {
  IsolatedEnv env;
  TestPdfDocument spec;
  TestPdfPage page;
  page.width = 100;
  page.height = 100;
  page.rects.push_back({0, 0, 100, 100, 0, 0, 1});  // blue ground
  util::TestPdfImage im;
  im.width = 2;
  im.height = 1;
  im.rgb = {255, 0, 0, 255, 0, 0};
  // The 2 × 1 image is stretched over the top half of the page. Its left pixel is opaque red and
  // its right pixel is fully transparent, so the blue ground shows through on the right.
  im.alpha = {255, 0};  // right half transparent
  im.x = 0;
  im.y = 50;
  im.w = 100;
  im.h = 50;
  page.images.push_back(im);
  // A green annotation covers 10..40 from the bottom, which is rows 60..90 from the top, so probe
  // (25,75) must be green.
  page.annotations.push_back({10, 10, 30, 30, 0, 1, 0});
  spec.pages.push_back(page);
  auto doc = open_pdf_file(write_pdf(env.root() / "mask.pdf", spec));
  ASSERT_TRUE(doc);
  auto bm = render_page_bitmap(*doc, 0, 100, 100);
  ASSERT_TRUE(bm);
  EXPECT_TRUE(near(pixel(*bm, 20, 20), {255, 0, 0})) << describe(pixel(*bm, 20, 20));
  EXPECT_TRUE(near(pixel(*bm, 80, 20), {0, 0, 255})) << describe(pixel(*bm, 80, 20));
  EXPECT_TRUE(near(pixel(*bm, 25, 75), {0, 255, 0})) << describe(pixel(*bm, 25, 75));
}

TEST(DocumentOps, NUpMakesSheetsAndLeavesTheSourceUsable) {
  IsolatedEnv env;
  auto source = open_pdf_file(write_pdf(env.root() / "five.pdf", util::numbered_test_pages(5)));
  ASSERT_TRUE(source);
  {
    // A 2 × 2 grid on 842 × 595 sheets holds four pages per sheet, so five pages need two sheets,
    // the second holding page 5.
    auto sheets = import_pages_n_up(*source, 842, 595, 2, 2);
    ASSERT_TRUE(sheets) << sheets.error().text;
    // The sheets form a new document with no stored bytes until it is saved.
    EXPECT_TRUE(sheets->bytes().empty());
    EXPECT_EQ(page_count(*sheets), 2u);
    const fs::path out = env.root() / "nup.pdf";
    ASSERT_TRUE(save_pdf_file(*sheets, out));
    std::string info;
    ASSERT_EQ(testsupport::run_command({"pdfinfo", out.string()}, &info), 0);
    EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
    EXPECT_NE(info.find("Page size:       842 x 595 pts"), std::string::npos) << info;
    std::string text;
    testsupport::run_command({"pdftotext", "-f", "2", "-l", "2", out.string(), "-"}, &text);
    EXPECT_NE(text.find("Page 5"), std::string::npos) << text;
  }
  // Building the sheets must leave the source with all its pages and text.
  EXPECT_EQ(page_count(*source), 5u);
  EXPECT_NE(page_text(*source, 4).find("Page 5"), std::string::npos);
  // A 0 × 0 grid fails.
  EXPECT_FALSE(import_pages_n_up(*source, 842, 595, 0, 0));
}

// Damaged files open or give a message; they never crash or hang.
TEST(DocumentOps, DamagedInputsOpenOrGiveAMessage) {
  IsolatedEnv env;
  TestPdfDocument spec = util::numbered_test_pages(3);
  spec.title = "Damage";
  spec.outline = {{"One", 0}};
  spec.pages[0].annotations.push_back({10, 10, 20, 20});
  util::TestPdfImage im;
  im.width = 3;
  im.height = 3;
  im.rgb.assign(27, 128);
  im.alpha.assign(9, 200);
  im.x = 100;
  im.y = 100;
  im.w = 90;
  im.h = 90;
  spec.pages[1].images.push_back(im);
  spec.pages[2].rotate = 90;
  const std::string good = util::write_test_pdf(spec);

  // A refused load may give only these messages: password protected, incomplete PDF with an error
  // number, or no pages.
  const std::regex known(
      "這份 PDF 有密碼保護，請先解除|不是完整的 PDF（錯誤 [0-9]+）|這份 PDF 沒有任何頁面");
  // A fixed seed makes the random damage repeat from run to run.
  std::mt19937 random(20261214);
  const auto started = std::chrono::steady_clock::now();
  int opened = 0, refused = 0;
  // The bytes are loaded directly, then size, text and rendering are exercised on the first three
  // pages at most, followed by the title and a save to bytes.
  auto exercise = [&](std::string bytes, const std::string& what) {
    SCOPED_TRACE(what);
    auto doc = pdfium::load_pdf_from_bytes({bytes.begin(), bytes.end()});
    if (!doc) {
      ++refused;
      EXPECT_TRUE(std::regex_match(doc.error().text, known)) << doc.error().text;
      return;
    }
    ++opened;
    const uint32_t n = page_count(*doc);
    for (uint32_t i = 0; i < n && i < 3; ++i) {
      PageSize size = page_size(*doc, static_cast<int>(i));
      (void)size;
      (void)page_text(*doc, static_cast<int>(i));
      (void)render_page_bitmap(*doc, static_cast<int>(i), 40, 50);
    }
    (void)doc_title(*doc);
    (void)pdfium::save_pdf_to_bytes(*doc);
  };
  // The file is truncated at about 150 evenly spaced lengths, starting with zero. The step is at
  // least 1, so short files still advance.
  for (size_t cut = 0; cut < good.size(); cut += std::max<size_t>(1, good.size() / 150))
    exercise(good.substr(0, cut), "cut at " + std::to_string(cut));
  for (int round = 0; round < 150; ++round) {
    std::string bytes = good;
    // Each round overwrites 1 to 8 random bytes with random values.
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int f = 0; f < flips; ++f)
      bytes[random() % bytes.size()] = static_cast<char>(random() % 256);
    exercise(bytes, "flip round " + std::to_string(round));
  }
  // Both outcomes must occur, and the whole run must finish within 20 seconds, which checks that
  // nothing hangs.
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
}  // namespace engine
