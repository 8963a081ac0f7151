// Polygons and polylines without an appearance keep showing when their page
// goes onto a sheet; form fields are made as the window makes them.
#include "engine/nup/appearances_to_make.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/output_options.h"
#include "construct_pages.h"
#include "engine/output_pipeline.h"
#include "raster_checks.h"
#include "support/test_env.h"
#include "util/test_pdf_writer.h"

namespace {

namespace fs = std::filesystem;

TEST(AppearancesToMake, DrawnAsOtherReadersDrawThem) {
  testsupport::IsolatedEnv env;
  const std::vector<std::string> annots = {
      // 0: filled and stroked, /BS width
      "<< /Type /Annot /Subtype /Polygon /Rect [0 0 100 100] /Vertices [10 10 90 10 50 90] "
      "/C [1 0 0] /IC [0 0 1] /BS << /W 4 >> >>",
      // 1: an open line, gray, /Border width
      "<< /Type /Annot /Subtype /PolyLine /Rect [0 0 100 100] /Vertices [10 10 90 90] /C [0.5] "
      "/Border [0 0 2] >>",
      // 2: no colour at all: nothing to draw
      "<< /Type /Annot /Subtype /Polygon /Rect [0 0 100 100] /Vertices [10 10 90 10 50 90] >>",
      // 3: an appearance of its own
      "<< /Type /Annot /Subtype /Polygon /Rect [0 0 100 100] /Vertices [10 10 90 10 50 90] "
      "/C [1 0 0] /AP << /N 9 0 R >> >>",
      // 4: another kind
      "<< /Type /Annot /Subtype /Square /Rect [0 0 100 100] /C [1 0 0] >>",
      // 5: one point only
      "<< /Type /Annot /Subtype /PolyLine /Rect [0 0 100 100] /Vertices [10 10] /C [1 0 0] >>",
  };
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Annots [4 0 R 5 0 R 6 0 R 7 0 R 8 0 "
      "R 10 0 R] >>"};
  objects.insert(objects.end(), annots.begin(), annots.begin() + 5);
  objects.push_back(
      "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Length 0 >>\nstream\n\n"
      "endstream");
  objects.push_back(annots[5]);
  const fs::path pdf = env.root() / "polygons.pdf";
  testsupport::write_file(pdf, util::pdf_file_from_objects(objects));

  const engine::PolygonAppearances got = engine::appearances_to_make(pdf).polygons;
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.at({0, 0}),
            "q\n1 0 0 RG\n4 w\n1 j\n0 0 1 rg\n10 10 m\n90 10 l\n50 90 l\nh\nB\nQ\n");
  EXPECT_EQ(got.at({0, 1}), "q\n0.5 G\n2 w\n1 j\n10 10 m\n90 90 l\nS\nQ\n");
  EXPECT_EQ(engine::appearances_to_make(pdf).field_pages, std::vector<int>{}) << "no form fields";
}

// The construct page of a polygon and a polyline, two to a sheet: both
// copies of each are on the sheet.
TEST(AppearancesToMake, SheetsKeepThem) {
  testsupport::IsolatedEnv env;
  const fs::path src = env.root() / "polygons.pdf";
  for (const enginetest::ConstructPage& row : enginetest::construct_pages())
    if (row.name == "polygons_without_appearance") testsupport::write_file(src, row.pdf);
  ASSERT_TRUE(fs::exists(src));
  config::OutputOptions o;
  o.nup = 2;
  const fs::path out = env.root() / "out.pdf";
  const config::PageRef ref{src, 0, 0};
  auto saved = engine::run_output_pipeline_plain({ref, ref}, o, engine::OutputTarget(out));
  ASSERT_TRUE(saved.ok()) << saved.error().text;
  const fs::path scratch = env.root() / "pictures";
  fs::create_directories(scratch);
  const enginetest::Raster sheet = enginetest::poppler_raster(out, 1, 72, scratch);
  const auto green = [](enginetest::Rgb c) { return c.g > 90 && c.r < 60 && c.b < 60; };
  for (int half = 0; half < 2; ++half) {
    SCOPED_TRACE(half == 0 ? "left page" : "right page");
    const enginetest::Region region{half * sheet.width / 2, 0, (half + 1) * sheet.width / 2,
                                    sheet.height};
    EXPECT_GT(enginetest::count_pixels(sheet, region, enginetest::is_blue), 100) << "polygon";
    EXPECT_GT(enginetest::count_pixels(sheet, region, green), 20) << "polyline";
  }
}

}  // namespace
