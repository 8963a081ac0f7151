#include "engine/colour/colour.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

#include "engine/colour/colour_file.h"
#include "engine/colour/gray_content.h"
#include "engine/overlays/overlays.h"
#include "raster_checks.h"
#include "support/stream_object.h"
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

// The colour stage as the output pipeline runs it: rewrite, save and load
// again, then rebuild the listed pages and those still showing colour.
struct StageResult {
  std::vector<int> listed;
  std::vector<int> rebuilt;
};
StageResult run_colour_stage(PdfDoc& doc, bool gray, bool nobg) {
  StageResult out;
  auto listed = rewrite_page_colours(doc, gray, nobg);
  EXPECT_TRUE(listed) << listed.error().text;
  if (!listed) return out;
  out.listed = listed.value();
  auto bytes = pdfium::save_pdf_to_bytes(doc);
  EXPECT_TRUE(bytes);
  auto again = pdfium::load_pdf_from_bytes(std::move(bytes.value()));
  EXPECT_TRUE(again);
  doc = std::move(again.value());
  if (!gray) return out;
  for (uint32_t p = 0; p < page_count(doc); ++p) {
    const int page = static_cast<int>(p);
    const bool on_list = std::find(out.listed.begin(), out.listed.end(), page) != out.listed.end();
    if (!on_list && !page_has_colour(doc, page)) continue;
    util::Status st = rebuild_page_as_gray_image(doc, page, 200);
    EXPECT_TRUE(st) << st.error().text;
    out.rebuilt.push_back(page);
  }
  return out;
}

fs::path write_raw(const fs::path& path, const std::string& text) {
  testsupport::write_file(path, text);
  return path;
}

fs::path save(const PdfDoc& doc, const fs::path& path) {
  EXPECT_TRUE(save_pdf_file(doc, path));
  return path;
}

Raster pdfium_raster(const PdfDoc& doc, int page) {
  const PageSize size = page_size(doc, page);
  auto bitmap = render_page_bitmap(doc, page, static_cast<int32_t>(size.width / 2),
                                   static_cast<int32_t>(size.height / 2));
  EXPECT_TRUE(bitmap);
  return bitmap ? enginetest::raster_of(*bitmap) : Raster{};
}

std::string run(const std::vector<std::string>& argv) {
  std::string out;
  EXPECT_EQ(testsupport::run_command(argv, &out), 0) << argv.front();
  return out;
}

// `pdfimages -list` rows: page, width, height.
struct ImageRow {
  int page, width, height;
};
std::vector<ImageRow> list_images(const fs::path& pdf) {
  std::vector<ImageRow> rows;
  std::istringstream in(run({"pdfimages", "-list", pdf.string()}));
  std::string line;
  std::getline(in, line), std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream cells(line);
    ImageRow row{};
    int num = 0;
    std::string type;
    cells >> row.page >> num >> type >> row.width >> row.height;
    if (type == "image") rows.push_back(row);  // soft masks are listed apart
  }
  return rows;
}

util::TestPdfImage solid_image(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, float x,
                               float y, float pw, float ph) {
  util::TestPdfImage im;
  im.width = w, im.height = h;
  for (uint32_t i = 0; i < w * h; ++i) im.rgb.insert(im.rgb.end(), {r, g, b});
  im.x = x, im.y = y, im.w = pw, im.h = ph;
  return im;
}

TEST(ColourMath, LumaPixelTestAndRebuildSizes) {
  EXPECT_EQ(luma(255, 0, 0), 76u);
  EXPECT_EQ(luma(0, 0, 255), 29u);
  EXPECT_EQ(luma(255, 255, 255), 255u);
  EXPECT_EQ(luma(77, 77, 77), 77u);
  EXPECT_FALSE(pixel_is_coloured(200, 190, 180));  // spread 20
  EXPECT_TRUE(pixel_is_coloured(200, 175, 180));   // spread 25
  EXPECT_FALSE(pixel_is_coloured(0, 24, 12));
  EXPECT_TRUE(pixel_is_coloured(0, 0, 25));

  struct Row {
    const char* name;
    PageSize page;
    int dpi;
    int32_t width, height;
  } rows[] = {
      {"A4 at 200 dpi", {595, 842}, 200, 1652, 2338},
      {"tiny page", {0.2f, 0.2f}, 200, 1, 1},
      {"not a number", {NAN, 842}, 200, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PixelSize s = rebuild_pixel_size(row.page, row.dpi);
    EXPECT_EQ(s.width, row.width);
    EXPECT_EQ(s.height, row.height);
  }
  // A 200-inch page: capped, proportions kept, the pixel count bounded.
  PixelSize huge = rebuild_pixel_size({14400, 7200}, 200);
  EXPECT_LE(huge.width, kMaxRebuildSide);
  EXPECT_LE(int64_t{huge.width} * huge.height, kMaxRenderPixels);
  EXPECT_NEAR(double(huge.width) / huge.height, 2.0, 0.01);
}

// Black text on white stays vector text; red text, a red rectangle and a
// blue picture all turn gray in place, text still text, nothing rebuilt; a
// page whose only colour is an annotation is found by its render.
TEST(Colour, GrayRewritesObjectsAndKeepsText) {
  IsolatedEnv env;
  util::TestPdfDocument spec;
  spec.pages.push_back({});
  spec.pages[0].texts = {{72, 700, 20, "Plain black words"}};
  spec.pages[0].rects = {{72, 500, 200, 20, 0.5f, 0.5f, 0.5f}};
  spec.pages.push_back({});
  spec.pages[1].texts = {{72, 700, 20, "Warning in red", 1, 0, 0}};
  spec.pages[1].rects = {{72, 400, 300, 100, 1, 0, 0}};
  spec.pages[1].images = {solid_image(4, 4, 0, 0, 255, 72, 100, 200, 200)};
  spec.pages.push_back({});
  spec.pages[2].annotations = {{100, 100, 200, 200, 0, 0, 1}};
  auto doc = open_pdf_file(write_pdf(env.root() / "in.pdf", spec));
  ASSERT_TRUE(doc);
  EXPECT_FALSE(page_has_colour(*doc, 0));
  EXPECT_TRUE(page_has_colour(*doc, 1));
  StageResult stage = run_colour_stage(*doc, true, false);
  EXPECT_TRUE(stage.listed.empty());
  EXPECT_EQ(stage.rebuilt, std::vector<int>{2});
  const fs::path out = save(*doc, env.root() / "out.pdf");

  for (int p = 1; p <= 3; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(count_pixels(pdfium_raster(*doc, p - 1), enginetest::is_coloured), 0);
    EXPECT_EQ(
        count_pixels(enginetest::poppler_raster(out, p, 50, env.root()), enginetest::is_coloured),
        0);
  }
  EXPECT_NE(run({"pdftotext", out.string(), "-"}).find("Plain black words"), std::string::npos);
  EXPECT_NE(run({"pdftotext", out.string(), "-"}).find("Warning in red"), std::string::npos);
  // The picture is still the 4 × 4 original, now gray, and the red fill is
  // its luma.
  auto images = list_images(out);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].width, 4);
  EXPECT_EQ(images[1].width, 1700);  // the rebuilt page 3, 612 pt at 200 dpi
  const Raster r = pdfium_raster(*doc, 1);
  const auto rect_px = r.at(110, r.height - 225);
  EXPECT_NEAR(rect_px.g, 76, 2);
  const auto image_px = r.at(80, r.height - 100);
  EXPECT_NEAR(image_px.g, 29, 2);
}

// A logo with a soft mask over a coloured background: its page is left to
// the raster rebuild, which sees the mask, so the logo's transparent parts
// still show the (now gray) background.
TEST(Colour, TransparentLogoStaysTransparent) {
  IsolatedEnv env;
  util::TestPdfDocument spec;
  spec.pages.push_back({});
  spec.pages[0].width = 400, spec.pages[0].height = 400;
  spec.pages[0].rects = {{0, 0, 400, 400, 0.1f, 0.7f, 0.2f}};
  util::TestPdfImage logo = solid_image(4, 4, 220, 20, 20, 100, 100, 200, 200);
  // Only the left half of the logo is opaque.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) logo.alpha.push_back(x < 2 ? 255 : 0);
  spec.pages[0].images = {logo};
  auto doc = open_pdf_file(write_pdf(env.root() / "logo.pdf", spec));
  ASSERT_TRUE(doc);
  const Raster before = pdfium_raster(*doc, 0);
  StageResult stage = run_colour_stage(*doc, true, false);
  EXPECT_EQ(stage.listed, std::vector<int>{0});
  const fs::path out = save(*doc, env.root() / "out.pdf");
  const Raster after = enginetest::poppler_raster(out, 1, 36, env.root());
  ASSERT_EQ(after.width, before.width);
  ASSERT_EQ(after.height, before.height);
  int off = 0;
  for (int y = 0; y < before.height; ++y)
    for (int x = 0; x < before.width; ++x) {
      const auto b = before.at(x, y), a = after.at(x, y);
      const int expected = static_cast<int>(luma(b.r, b.g, b.b));
      if (std::abs(a.g - expected) > 8 || enginetest::is_coloured(a)) ++off;
    }
  // Edges resample differently between the renderers; the areas must agree.
  EXPECT_LT(off, before.width * 4) << off;
  // Right half of the logo: the background's luma, not the logo's.
  const auto see_through = after.at(125, 100);
  EXPECT_NEAR(see_through.g, luma(26, 179, 51), 6);
}

// Pages the rewrite cannot reach become one gray picture at 200 dpi, in
// place: the page keeps its displayed size and the bookmark that points at
// it still resolves.
TEST(Colour, FormsAndAnnotationsAreRebuiltInPlace) {
  IsolatedEnv env;
  util::TestPdfDocument spec = util::numbered_test_pages(3, 595, 842);
  spec.pages[1].rotate = 90;
  spec.pages[1].width = 842, spec.pages[1].height = 595;
  spec.pages[1].texts[0].y = 595 - 72;
  spec.outline = {{"第二頁", 1}, {"第三頁", 2}};
  auto doc = open_pdf_file(write_pdf(env.root() / "in.pdf", spec));
  ASSERT_TRUE(doc);
  // A red watermark: form objects with colour on every page.
  config::OutputOptions wm;
  wm.wm_on = true, wm.wm_red = true;
  ASSERT_TRUE(draw_text_overlays(*doc, wm));

  StageResult stage = run_colour_stage(*doc, true, false);
  EXPECT_EQ(stage.listed, (std::vector<int>{0, 1, 2}));
  const fs::path out = save(*doc, env.root() / "out.pdf");

  const std::string info = run({"pdfinfo", "-f", "1", "-l", "3", out.string()});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(info, m, std::regex("Page +2 size: +([0-9.]+) x ([0-9.]+)")));
  EXPECT_NEAR(std::stod(m[1]), 595, 1);
  EXPECT_NEAR(std::stod(m[2]), 842, 1);
  EXPECT_TRUE(std::regex_search(info, std::regex("Page +2 rot: +0")));

  auto images = list_images(out);
  ASSERT_EQ(images.size(), 3u);
  for (const ImageRow& row : images) {
    SCOPED_TRACE(row.page);
    EXPECT_EQ(row.width, 1652);
    EXPECT_EQ(row.height, 2338);
  }
  // The old text is gone with the page's objects.
  EXPECT_EQ(run({"pdftotext", out.string(), "-"}).find("Page"), std::string::npos);
  EXPECT_EQ(run({"qpdf", "--show-npages", out.string()}), "3\n");

  auto json = nlohmann::json::parse(run({"qpdf", "--json=2", "--json-key=outlines", out.string()}));
  ASSERT_EQ(json["outlines"].size(), 2u);
  EXPECT_EQ(json["outlines"][0]["destpageposfrom1"], 2);
  EXPECT_EQ(json["outlines"][1]["destpageposfrom1"], 3);
  std::string check;
  EXPECT_EQ(testsupport::run_command({"qpdf", "--check", out.string()}, &check), 0) << check;
}

TEST(Colour, BackgroundRemoval) {
  IsolatedEnv env;
  util::TestPdfDocument spec;
  spec.pages.push_back({});
  spec.pages[0].width = 600, spec.pages[0].height = 800;
  spec.pages[0].rects = {{0, 0, 600, 800, 0.9f, 0.8f, 0.2f}};
  spec.pages[0].images = {solid_image(2, 2, 0, 0, 255, 100, 100, 100, 100)};
  spec.pages[0].texts = {{72, 700, 20, "Red note", 1, 0, 0}};
  spec.pages.push_back(spec.pages[0]);
  // Exactly a quarter of the page: not larger, so it stays.
  spec.pages[1].rects = {{0, 0, 300, 400, 0.9f, 0.8f, 0.2f}};
  auto doc = open_pdf_file(write_pdf(env.root() / "bg.pdf", spec));
  ASSERT_TRUE(doc);
  StageResult stage = run_colour_stage(*doc, false, true);
  EXPECT_TRUE(stage.listed.empty());
  EXPECT_TRUE(stage.rebuilt.empty());

  const Raster first = pdfium_raster(*doc, 0);
  auto white = [](enginetest::Rgb c) { return c.r > 250 && c.g > 250 && c.b > 250; };
  EXPECT_TRUE(white(first.at(250, 100)));                      // the background is gone
  EXPECT_TRUE(enginetest::is_blue(first.at(75, 325)));         // the picture keeps its colour
  EXPECT_GT(count_pixels(first, enginetest::is_reddish), 20);  // text is never touched
  const Raster second = pdfium_raster(*doc, 1);
  const auto kept = second.at(50, 350);
  EXPECT_NEAR(kept.r, 230, 3);
  EXPECT_NEAR(kept.b, 51, 3);
}

// A PDF whose pages draw the given content streams (300 × 200 points, with
// Helvetica as /F1), for colour operators the test writer does not make.
std::string content_pdf(const std::vector<std::string>& contents) {
  std::vector<std::string> bodies;
  auto object = [&](const std::string& body) { bodies.push_back(body); };
  std::string kids;
  for (size_t i = 0; i < contents.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  const size_t forms = 4 + 2 * contents.size();
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (size_t i = 0; i < contents.size(); ++i) {
    object(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 3 0 R "
        ">> /XObject << /Fm0 " +
        std::to_string(forms) + " 0 R /Fm1 " + std::to_string(forms + 1) + " 0 R >> >> /Contents " +
        std::to_string(5 + 2 * i) + " 0 R >>");
    object(testsupport::stream_object(contents[i]));
  }
  // /Fm0 draws in gray (its line in the colour it inherits), /Fm1 in red.
  for (const std::string form :
       {"0 0 m 100 100 l 5 w S 0.5 g 150 10 40 40 re f", "1 0 0 rg 200 10 40 40 re f"})
    object(testsupport::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 300 200]", form));
  return util::pdf_file_from_objects(bodies);
}

// Grayscale of a file edits the content streams instead of regenerating
// pages; the pages must look as the object rewrite makes them, pixel for
// pixel within one level, in RGB, CMYK (PDFium's own conversion) and
// through cs/sc, with the pages it cannot edit left to the object rewrite,
// which sends them on to a gray picture of themselves.
TEST(Colour, EditedContentLooksAsTheObjectRewrite) {
  IsolatedEnv env;
  static constexpr char kInlineRed[] = "BI /W 1 /H 1 /CS /RGB /BPC 8 ID \xff\x00\x00 EI";
  const std::string inline_red(kInlineRed, sizeof kInlineRed - 1);
  const std::vector<std::string> contents = {
      "BT /F1 24 Tf 0 0 0.8 rg 10 150 Td (Blue link) Tj ET 1 0 0 RG 4 w 10 100 m 280 100 l S",
      "0 0 0 1 k BT /F1 24 Tf 10 150 Td (Black CMYK) Tj ET 1 0 0 0 k 10 20 100 60 re f "
      "0.2 0.7 0.1 0.05 K 6 w 150 20 m 280 80 l S",
      "/DeviceCMYK cs 0 0.9 0.8 0 sc 10 10 130 80 re f q /DeviceRGB cs 0.3 0.6 0.9 sc "
      "150 10 130 80 re f Q 0 1 0 0.2 sc 10 110 280 80 re f 0.5 0.5 0.5 rg 100 100 20 20 re f",
      "0 0 1 rg /DeviceCMYK cs 10 10 100 100 re f /DeviceCMYK CS 8 w 150 20 m 280 150 l S",
      "q 100 0 0 100 10 10 cm " + inline_red + " Q 1 0 0 rg BT /F1 20 Tf 150 50 Td (Red) Tj ET",
      "BT /F1 20 Tf 10 50 Td (Already black) Tj ET",
      "q 0 0 0.8 rg BT /F1 20 Tf 10 150 Td (Blue) Tj ET Q /Fm0 Do 1 0 0 RG 0 0 m 50 50 l S",
      "/Fm1 Do 0 0 0.8 rg 10 10 50 50 re f",  // a coloured form: a picture
      "1 0 0 RG /Fm0 Do",                     // a gray form drawn red
  };
  const fs::path in = env.root() / "in.pdf", out = env.root() / "out.pdf";
  testsupport::write_file(in, content_pdf(contents));
  auto objects = open_pdf_file(in);
  ASSERT_TRUE(objects);
  auto by_objects = rewrite_page_colours(*objects, true, false);
  ASSERT_TRUE(by_objects);
  EXPECT_EQ(*by_objects, (std::vector<int>{7, 8}));
  util::WorkFiles files;
  ColourFileWork work;
  util::Status st = change_file_colours(files, in, out, true, false, &work);
  ASSERT_TRUE(st) << st.error().text;
  // Page 5's inline picture is made gray where it stands (the object
  // rewrite leaves it out: that page is compared with the source below);
  // the red form of page 8 is made gray where it stands, so no page
  // becomes a picture (the object rewrite alone makes 8 and 9 pictures).
  EXPECT_EQ(work.by_content, 9u);
  EXPECT_EQ(work.by_objects, 0u);
  EXPECT_EQ(work.drawn, 0u);
  EXPECT_EQ(work.rebuilt, 0u);
  // The page with the gray form and the red form were edited where they
  // stand, not regenerated.
  const fs::path qdf = env.root() / "qdf.pdf";
  run({"qpdf", "--qdf", "--object-streams=disable", out.string(), qdf.string()});
  const std::string edited_text = testsupport::read_file(qdf);
  EXPECT_NE(edited_text.find("q 0.0902 g BT /F1 20 Tf 10 150 Td (Blue) Tj ET Q /Fm0 Do 0.29804 G"),
            std::string::npos);
  EXPECT_NE(edited_text.find("0.29804 g 200 10 40 40 re f"), std::string::npos);
  EXPECT_NE(edited_text.find("0.29804 G /Fm0 Do"), std::string::npos);
  std::string check;
  EXPECT_EQ(testsupport::run_command({"qpdf", "--check", out.string()}, &check), 0) << check;

  auto edited = open_pdf_file(out);
  ASSERT_TRUE(edited);
  auto source = open_pdf_file(in);
  ASSERT_TRUE(source);
  {
    auto saved = pdfium::save_pdf_to_bytes(*objects);
    ASSERT_TRUE(saved);
    auto again = pdfium::load_pdf_from_bytes(std::move(saved.value()));
    ASSERT_TRUE(again);
    *objects = std::move(again.value());
  }
  for (int p = 0; p < static_cast<int>(contents.size()); ++p) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(page_has_colour(*edited, p));
    if (p >= 7) continue;
    EXPECT_EQ(page_text(*objects, p), page_text(*edited, p));
    Raster a = pdfium_raster(p == 4 ? *source : *objects, p);
    const Raster b = pdfium_raster(*edited, p);
    if (p == 4)
      for (enginetest::Rgb& c : a.pixels) c.r = c.g = c.b = static_cast<int>(luma(c.r, c.g, c.b));
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    int off = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
      off += std::abs(a.pixels[i].r - b.pixels[i].r) > 1 ||
             std::abs(a.pixels[i].g - b.pixels[i].g) > 1 ||
             std::abs(a.pixels[i].b - b.pixels[i].b) > 1;
    EXPECT_EQ(off, 0);
  }
  EXPECT_NE(page_text(*edited, 1).find("Black CMYK"), std::string::npos);
  // With background removal too, every page is still edited where it
  // stands: no page takes the object rewrite or becomes a picture.
  ASSERT_TRUE(change_file_colours(files, in, out, true, true, &work));
  EXPECT_EQ(work.by_content, contents.size());
  EXPECT_EQ(work.by_objects, 0u);
  EXPECT_EQ(work.rebuilt, 0u);
}

// Every gray level written into an edited content stream reads back as
// that level.
TEST(Colour, GrayOperandsReadBackExactly) {
  IsolatedEnv env;
  std::string content;
  for (uint32_t y = 0; y < 256; ++y) content += gray_operand(y) + " g 0 0 1 1 re f\n";
  auto doc = open_pdf_file(write_raw(env.root() / "levels.pdf", content_pdf({content})));
  ASSERT_TRUE(doc);
  const auto& binding = pdfium::load_pdfium_api();
  ASSERT_TRUE(binding);
  pdfium::EngineLock lock(**binding);
  const pdfium::PdfiumApi& api = lock.api();
  pdfium::ScopedPage page = pdfium::load_page(lock, *doc, 0);
  ASSERT_TRUE(page);
  ASSERT_EQ(api.FPDFPage_CountObjects(page.get()), 256);
  for (int y = 0; y < 256; ++y) {
    unsigned int r = 0, g = 0, b = 0, a = 0;
    ASSERT_TRUE(
        api.FPDFPageObj_GetFillColor(api.FPDFPage_GetObject(page.get(), y), &r, &g, &b, &a));
    EXPECT_EQ(r, static_cast<unsigned>(y));
    EXPECT_EQ(g, static_cast<unsigned>(y));
  }
}

TEST(Colour, Failures) {
  IsolatedEnv env;
  auto doc = open_pdf_file(write_pdf(env.root() / "a.pdf", util::numbered_test_pages(1)));
  ASSERT_TRUE(doc);
  EXPECT_FALSE(page_has_colour(*doc, 4));
  util::Status st = rebuild_page_as_gray_image(*doc, 4, 200);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "第 5 頁損壞");
  auto nothing = rewrite_page_colours(*doc, false, false);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
}

}  // namespace
}  // namespace engine
