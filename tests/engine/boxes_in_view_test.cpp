// Pages whose visible box is not their media box keep where they are seen
// while qpdf lays a letterhead under them or overlays over them.
#include "engine/overlays/boxes_in_view.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/output_options.h"
#include "engine/output_pipeline.h"
#include "raster_checks.h"
#include "support/commands.h"
#include "support/page_refs.h"
#include "support/test_env.h"
#include "test_pdfs.h"
#include "util/test_pdf_writer.h"

namespace {

namespace fs = std::filesystem;
using engine::PageBox;
using engine::WrittenBoxes;

// Each case gives the media, crop and trim boxes as written. The result is empty when the page has
// no crop or trim box, has a crop box equal to the media box or outside the page, or has no media
// box. Otherwise it is the crop box clipped to the media box, or the media box itself when only a
// trim box is set.
TEST(BoxesInView, WhichPagesQpdfWouldMove) {
  const PageBox page{0, 0, 200, 200};
  struct Case {
    const char* what;
    WrittenBoxes written;
    std::optional<PageBox> visible;
  };
  const std::vector<Case> cases = {
      {"media box alone", {page, {}, {}}, std::nullopt},
      {"crop box the media box", {page, page, page}, std::nullopt},
      {"crop box off the middle",
       {PageBox{0, 0, 500, 400}, PageBox{250, 150, 450, 350}, {}},
       PageBox{250, 150, 450, 350}},
      {"crop box larger than the page", {page, PageBox{-150, -100, 350, 300}, {}}, page},
      {"crop box reaching past one edge",
       {page, PageBox{50, 50, 300, 150}, {}},
       PageBox{50, 50, 200, 150}},
      {"trim box inside the page", {page, {}, PageBox{10, 10, 190, 190}}, page},
      {"crop box missing the page", {page, PageBox{300, 300, 400, 400}, {}}, std::nullopt},
      {"no media box", {{}, PageBox{10, 10, 100, 100}, {}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // For the crop box reaching past one edge, [50 50 300 150] clipped to [0 0 200 200] keeps 50,
    // 50 and 150 and cuts the right edge to 200.
    const std::optional<PageBox> got = engine::box_to_keep_in_view(c.written);
    ASSERT_EQ(got.has_value(), c.visible.has_value());
    // When no box is expected there are no coordinates to compare.
    if (!got) continue;
    EXPECT_FLOAT_EQ(got->l, c.visible->l);
    EXPECT_FLOAT_EQ(got->b, c.visible->b);
    EXPECT_FLOAT_EQ(got->r, c.visible->r);
    EXPECT_FLOAT_EQ(got->t, c.visible->t);
  }
}

// Declared ahead so the test reads before the helper; the helper runs one source file through both
// overlay modes.
void keeps_page_and_trim_box(const std::string& length);

// A page seen through an off-centre crop box, with a trim box of its own:
// through a letterhead and a watermark the red square stays where poppler
// showed it, the file stays sound, and the trim box comes back.
TEST(BoxesInView, LetterheadAndWatermarkKeepThePageAndItsTrimBox) {
  // Sound, and with a stream length qpdf has to repair (no update then).
  for (const char* length : {"49", "44"}) {
    SCOPED_TRACE(std::string("length ") + length);
    keeps_page_and_trim_box(length);
  }
}

void keeps_page_and_trim_box(const std::string& length) {
  testsupport::IsolatedEnv env;
  const fs::path src = env.root() / "off.pdf";
  // The stream holds 48 bytes of operators, and the newline before endstream makes 49, so the
  // first length matches the data and 44 cuts it short. The red band along the bottom (y 0 to 140)
  // lies below the crop box, which starts at 150, so only the 60 × 80 square at 300, 200 shows.
  testsupport::write_file(
      src, util::pdf_file_from_objects(
               {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 400] /CropBox [250 150 450 350] "
                "/TrimBox [260 160 440 340] /Contents 4 0 R >>",
                "<< /Length " + length +
                    " >>\nstream\nq 1 0 0 rg 0 0 500 140 re f 300 200 60 80 re f Q\nendstream"}));
  const fs::path letterhead = env.root() / "paper.pdf";
  enginetest::write_labelled_pdf(letterhead, "Paper", 1);
  const fs::path scratch = env.root() / "pictures";
  fs::create_directories(scratch);
  // Rendered through the crop box at 72 dpi, one pixel per point, the 200 × 200 point box gives a
  // 200 × 200 picture. The square sits at x 50 to 110 and, counted down from the top edge at 350,
  // at y 70 to 150.
  const enginetest::Raster before = enginetest::poppler_raster(src, 1, 72, scratch, {"-cropbox"});
  const enginetest::Region red_before = enginetest::bounding_box(before, enginetest::is_reddish);
  ASSERT_GT(red_before.x1, red_before.x0);

  for (int mode = 0; mode < 2; ++mode) {
    SCOPED_TRACE(mode == 0 ? "letterhead" : "watermark");
    config::OutputOptions o;
    if (mode == 0) o.paper_on = true, o.paper = letterhead.string();
    if (mode == 1) o.wm_on = true, o.wm_red = false;
    const fs::path out = env.root() / "out.pdf";
    auto saved = engine::run_output_pipeline_plain(testsupport::pages(src, 1), o, out);
    ASSERT_TRUE(saved.ok()) << saved.error().text;
    EXPECT_EQ(testsupport::run_command({"qpdf", "--check", out.string()}), 0);
    // pdfinfo -box prints each box in fixed-width columns; the trim box must come back with the
    // numbers it was written with.
    const std::string boxes = testsupport::command_output({"pdfinfo", "-box", out.string()});
    EXPECT_NE(boxes.find("TrimBox:           260.00   160.00   440.00   340.00"), std::string::npos)
        << boxes;
    const enginetest::Raster after = enginetest::poppler_raster(out, 1, 72, scratch, {"-cropbox"});
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.height, before.height);
    const enginetest::Region red = enginetest::bounding_box(after, enginetest::is_reddish);
    // The one-pixel tolerance allows for rounding in rendering, while an overlay that shifted the
    // page would move the square further.
    EXPECT_NEAR(red.x0, red_before.x0, 1);
    EXPECT_NEAR(red.y0, red_before.y0, 1);
    EXPECT_NEAR(red.x1, red_before.x1, 1);
    EXPECT_NEAR(red.y1, red_before.y1, 1);
  }
}

}  // namespace
