// Background removal edits page content where it stands: only the large
// fills change, and only their colour.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <optional>
#include <string>
#include <vector>

#include "config/output_options.h"
#include "config/shared_types.h"
#include "engine/colour/background_removal.h"
#include "engine/output_pipeline.h"
#include "engine/qpdf/qpdf_streams.h"
#include "raster_checks.h"
#include "support/commands.h"
#include "support/stream_object.h"
#include "support/test_env.h"
#include "util/test_pdf_writer.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// The area threshold handed to content_without_background. A 200 × 200 page is 40000 square points
// and a quarter is 10000, so a 100 × 100 fill (exactly 10000) stays, while 30 × 30 drawn at scale
// 4 (120 × 120, 14400) counts as large.
constexpr double kQuarter = 10000;  // of a 200 × 200 point page

// One content stream, what it should turn into, and a name that SCOPED_TRACE prints when one of
// its checks fails.
struct Case {
  const char* name;
  std::string content;
  std::optional<std::string> expected;  // nullopt: unreadable; "=": unchanged
};

TEST(BackgroundRemoval, OnlyLargeFillsOutsideTextTurnWhite) {
  const Case cases[] = {
      {"a page-size fill", "0 0 1 rg 0 0 200 200 re f", "0 0 1 rg q 1 g\n0 0 200 200 re f\nQ"},
      {"a spot colour fill keeps its space for what follows",
       "/CS0 cs 0.5 sc 0 0 200 120 m 200 0 l 0 120 l h f* 10 10 5 5 re f",
       "/CS0 cs 0.5 sc q 1 g\n0 0 200 120 m 200 0 l 0 120 l h f*\nQ 10 10 5 5 re f"},
      {"exactly a quarter stays", "1 0 0 rg 0 0 100 100 re f", "="},
      {"large through the matrix", "q 4 0 0 4 0 0 cm 0 0 30 30 re f Q",
       "q 4 0 0 4 0 0 cm q 1 g\n0 0 30 30 re f\nQ Q"},
      {"small through the matrix", "q 0.25 0 0 0.25 0 0 cm 0 0 200 200 re f Q", "="},
      {"a curve's control points count", "0 0 m 200 0 200 200 0 200 c h B",
       "q 1 g\n0 0 m 200 0 200 200 0 200 c h B\nQ"},
      {"a stroke is no fill", "5 w 0 0 200 200 re S", "="},
      {"a clip set with the fill is set again", "0 0 200 200 re W f",
       "q 1 g\n0 0 200 200 re W f\nQ\n0 0 200 200 re W n"},
      {"white already", "1 g 0 0 200 200 re f 0 0 0 0 k 0 0 200 200 re f", "="},
      {"a fill inside a text clip paints the text",
       "q BT /F1 60 Tf 7 Tr 10 50 Td (Title) Tj ET 1 0 0 rg 0 0 200 200 re f Q", "="},
      {"the text clip ends with its q", "q BT 7 Tr /F1 60 Tf (T) Tj ET Q 0 0 200 200 re f",
       "q BT 7 Tr /F1 60 Tf (T) Tj ET Q q 1 g\n"
       "0 0 200 200 re f\nQ"},
      {"visible text draws no clip", "BT /F1 60 Tf (T) Tj ET 0 0 200 200 re f",
       "BT /F1 60 Tf (T) Tj ET q 1 g\n0 0 200 200 re f\nQ"},
      {"an inline picture is passed over", "BI /W 1 /H 1 /CS /G /BPC 8 ID \x01 EI 0 0 200 200 re f",
       "BI /W 1 /H 1 /CS /G /BPC 8 ID \x01 EI q 1 g\n0 0 200 200 re f\nQ"},
      {"a path broken by another operator stays", "0 0 m 0 0 1 rg 200 0 l 200 200 l 0 200 l f",
       "="},
      {"a fill that marks nothing stays", "/N0 cs 1 sc 0 0 200 200 re f", "="},
      {"unreadable content", "0 0 200 200 re f <zz> Tj", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The third argument names /N0 as a space whose fills mark nothing; the case that fills in /N0
    // expects its content back unchanged.
    auto got = content_without_background(c.content, kQuarter, {"/N0"});
    // A case with no expected text demands an empty result, as for the stray <zz> operand.
    if (!c.expected) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    // A failed ASSERT_TRUE returns from the whole test, so the cases after it go unchecked.
    ASSERT_TRUE(got.has_value());
    // The "=" marker stands for the input itself, so unchanged cases need not repeat their
    // content.
    EXPECT_EQ(*got, *c.expected == "=" ? c.content : *c.expected);
  }
}

// Two pages of different sizes draw one stream; a third draws a stream
// that cannot be decoded.
TEST(BackgroundRemoval, PagesEditEachTheirOwnWayAndUnreadableContentStays) {
  // 150 × 150 is 22500 square points. That is larger than a quarter of a 200 × 200 page (10000)
  // but smaller than a quarter of a 600 × 600 one (90000), so one stream is large on some pages
  // and small on others.
  const std::string fill = "0 0 1 rg 0 0 150 150 re f";
  const std::string file = util::pdf_file_from_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 6 0 R 8 0 R] /Count 4 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 600] /Contents 5 0 R >>",
      testsupport::stream_object(fill),
      // A crop box makes the visible page small: the same fill is large.
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 600] /CropBox [0 0 200 200] /Contents 5 "
      "0 R >>",
      "<< /Length 9 /Filter /FlateDecode >>\nstream\nnot flate\nendstream",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 7 0 R >>",
  });
  QPDF pdf;
  pdf.processMemoryFile("bg", file.data(), file.size());
  std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  ASSERT_EQ(pages.size(), 4u);
  // Two pages change: the first, and the cropped third, whose visible 200 × 200 box makes the fill
  // large. The 600 × 600 page and the page with the broken Flate stream are not counted.
  EXPECT_EQ(remove_page_backgrounds(pdf, pages), 2u);
  // Gives the text "unreadable" where decoding fails, so the checks compare plain strings.
  auto content = [&](size_t p) {
    return decoded_stream(pages[p].getKey("/Contents")).value_or("unreadable");
  };
  EXPECT_NE(content(0).find("q 1 g"), std::string::npos);
  // The 600 × 600 page still draws the fill as written, although it started out sharing object 5
  // with the first page.
  EXPECT_EQ(content(1), fill);
  // The two pages that lose their background end up pointing to a single content object.
  EXPECT_EQ(pages[0].getKey("/Contents").getObjGen(), pages[2].getKey("/Contents").getObjGen());
  // The page whose stream cannot be decoded keeps its own object 7.
  EXPECT_EQ(pages[3].getKey("/Contents").getObjGen(), QPDFObjGen(7, 0));
}

// One form drawn three ways: scaled up to cover the page, at its own small
// size (its box shows too little of the page, whatever its fill's bounds),
// and inside a text clip.
TEST(BackgroundRemoval, AFormIsCopiedWhereItDrawsABackground) {
  // Through the first use, the form's 50 × 50 box becomes 200 × 200 (40000 > 10000). The second
  // use shows only 2500 square points, and the third sits inside the 7 Tr text clip, so only the
  // first use should change.
  const std::string page =
      "q 4 0 0 4 0 0 cm /Fm Do Q /Fm Do q BT 7 Tr /F1 40 Tf (T) Tj ET "
      "4 0 0 4 0 0 cm /Fm Do Q";
  const std::string form = "0 0 1 rg -100 -100 250 250 re f";
  const std::string file = util::pdf_file_from_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Fm 5 0 R "
      ">> >> /Contents 4 0 R >>",
      testsupport::stream_object(page),
      testsupport::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources << >>",
                                 form),
  });
  QPDF pdf;
  pdf.processMemoryFile("forms", file.data(), file.size());
  std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  EXPECT_EQ(remove_page_backgrounds(pdf, pages), 1u);
  // Only the scaled use is renamed to the copy; the two other uses keep /Fm.
  EXPECT_EQ(decoded_stream(pages[0].getKey("/Contents")),
            "q 4 0 0 4 0 0 cm /Fm_nobg1 Do Q /Fm Do q BT 7 Tr /F1 40 Tf (T) Tj ET 4 0 0 4 0 0 cm "
            "/Fm Do Q");
  QPDFObjectHandle xobjects = pages[0].getKey("/Resources").getKey("/XObject");
  // The original form stays as it was, because the page still draws it twice.
  EXPECT_EQ(decoded_stream(xobjects.getKey("/Fm")), form);
  EXPECT_EQ(decoded_stream(xobjects.getKey("/Fm_nobg1")),
            "0 0 1 rg q 1 g\n-100 -100 250 250 re f\nQ");
  // The copy still carries a /BBox array, which a form XObject needs in order to be drawn and
  // clipped.
  EXPECT_TRUE(xobjects.getKey("/Fm_nobg1").getDict().getKey("/BBox").isArray());
}

// Pages set two to a sheet are drawn as forms: their backgrounds (each
// over a third of the sheet) go there too, and their marks stay.
TEST(BackgroundRemoval, PagesOnASheetLoseTheirBackgrounds) {
  testsupport::IsolatedEnv env;
  // The first fill covers the whole 200 × 300 page; the red 40 × 40 square and the black word are
  // the marks that must survive.
  const std::string content =
      "0.95 0.9 0.5 rg 0 0 200 300 re f 1 0 0 rg 20 20 40 40 re f 0 g BT /F1 20 Tf 80 150 Td "
      "(Kept) Tj ET";
  const fs::path in = env.root() / "in.pdf";
  testsupport::write_file(
      in,
      util::pdf_file_from_objects(
          {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Resources << /Font << /F1 5 "
           "0 R >> >> /Contents 4 0 R >>",
           testsupport::stream_object(content),
           "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Resources << /Font << /F1 5 "
           "0 R >> >> /Contents 4 0 R >>"}));
  // Matches the background colour 0.95 0.9 0.5, about (242, 230, 128) in 8-bit RGB.
  auto yellow = [](enginetest::Rgb c) { return c.r > 200 && c.g > 190 && c.b < 160; };
  // Shows that the input really renders yellow: the page is 60000 pixels at 72 dpi. A zero count
  // on the sheet therefore means removal, not a colour the check misses.
  ASSERT_GT(enginetest::count_pixels(enginetest::poppler_raster(in, 1, 72, env.root()), yellow),
            10000);
  config::OutputOptions o;
  o.nup = 2;
  o.nobg = true;
  const fs::path out = env.root() / "sheet.pdf";
  // The two entries name pages 0 and 1 of one file, and both pages draw content object 4.
  auto saved = run_output_pipeline_plain({{in, 0, 0}, {in, 1, 0}}, o, out);
  ASSERT_TRUE(saved.ok()) << saved.error().text;
  const enginetest::Raster sheet = enginetest::poppler_raster(out, 1, 72, env.root());
  EXPECT_EQ(enginetest::count_pixels(sheet, yellow), 0);
  // The square is 1600 pixels on its own page; after the page is fitted onto the sheet, it must
  // still give more than 500 red pixels.
  EXPECT_GT(enginetest::count_pixels(sheet, enginetest::is_reddish), 500);
  // pdftotext finds the word only if it is still text on the sheet, not just pixels.
  const std::string text = testsupport::command_output({"pdftotext", out.string(), "-"});
  EXPECT_NE(text.find("Kept"), std::string::npos);
}

// With grayscale too, a page that becomes a picture (its Type 3 glyphs
// set their own colour) is drawn without its background.
TEST(BackgroundRemoval, AGrayPictureOfThePageShowsNoBackground) {
  testsupport::IsolatedEnv env;
  // Each 'a' is the 800 × 800 square of the /sq glyph, scaled by 40/1000 to 32 points. The first
  // glyph spans x 20–52 from y 80, and the second spans x 60–92.
  const std::string content = "0.95 0.9 0.5 rg 0 0 200 200 re f BT /T0 40 Tf 20 80 Td (aa) Tj ET";
  // A d0 glyph chooses its own colour, here blue, rather than taking the text's colour.
  const std::string glyph = "1000 0 d0 0 0 1 rg 0 0 800 800 re f";
  const fs::path in = env.root() / "in.pdf", out = env.root() / "out.pdf";
  testsupport::write_file(
      in,
      util::pdf_file_from_objects(
          {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /T0 5 0 "
           "R >> >> /Contents 4 0 R >>",
           testsupport::stream_object(content),
           "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 "
           "0 0] /CharProcs << /sq 6 0 R >> /Encoding << /Type /Encoding /Differences [97 /sq] >> "
           "/FirstChar 97 /LastChar 97 /Widths [1000] /Resources << >> >>",
           testsupport::stream_object(glyph)}));
  config::OutputOptions o;
  o.gray = true;
  o.nobg = true;
  auto saved = run_output_pipeline_plain({{in, 0, 0}}, o, out);
  ASSERT_TRUE(saved.ok()) << saved.error().text;
  const enginetest::Raster page = enginetest::poppler_raster(out, 1, 72, env.root());
  // No pixel may keep any colour, not even the blue glyphs.
  EXPECT_EQ(enginetest::count_pixels(page, enginetest::is_coloured), 0);
  // (150, 30) lies right of both glyphs, so it shows paper. The background alone would give a red
  // channel of about 242, so a value over 250 means it is gone. (35, 105) lies inside the first
  // glyph's square, where blue turned gray is dark.
  const enginetest::Rgb paper = page.at(150, 30), glyph_ink = page.at(35, 105);
  EXPECT_GT(paper.r, 250);
  EXPECT_LT(glyph_ink.r, 100);
}

}  // namespace
}  // namespace engine
