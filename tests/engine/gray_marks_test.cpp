// Grayscale keeps every mark: each page here holds one construct that a
// rewrite of the page loses or miscolours. The gray file, drawn by poppler,
// must show ink where PDFium's drawing of the source (the window's view)
// shows ink, paper where it shows paper, and no colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/colour.h"
#include "engine/colour_file.h"
#include "engine/document_ops.h"
#include "raster_checks.h"
#include "support/commands.h"
#include "support/test_env.h"
#include "util/test_pdf_writer.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using enginetest::Raster;
using enginetest::Rgb;

std::string stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// One 200 × 200 point page: object 3 the page, 4 its content, 5 Helvetica
// (/F1), `more` from object 6 on.
std::string one_page(const std::string& content, const std::string& resources,
                     const std::string& entries = {}, const std::vector<std::string>& more = {}) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 5 0 R "
      ">> " +
          resources + " >> /Contents 4 0 R " + entries + " >>",
      stream("", content), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  objects.insert(objects.end(), more.begin(), more.end());
  return util::pdf_file_from_objects(objects);
}

// Black words over the construct and a red square beside it: the square's
// colour changes, so a rewrite of the page regenerates its content.
const std::string kWords = " 0 g BT /F1 28 Tf 20 150 Td (Words) Tj ET";
const std::string kRedSquare = " 1 0 0 rg 160 160 30 30 re f";

const std::string kLightShading =
    "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Extend [true true] "
    "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0.4] /C1 [0.7 1 1] /N 1 >> >>";

int luma_of(Rgb c) { return static_cast<int>(luma(c.r, c.g, c.b)); }

// PDFium's drawing of the source at 72 dpi, as the window shows it.
Raster window_view(const fs::path& pdf) {
  auto doc = open_pdf_file(pdf);
  EXPECT_TRUE(doc.ok());
  if (!doc) return {};
  const PageSize size = page_size(doc.value(), 0);
  auto bitmap = render_page_bitmap(doc.value(), 0, static_cast<int32_t>(size.width),
                                   static_cast<int32_t>(size.height));
  EXPECT_TRUE(bitmap.ok());
  return bitmap ? enginetest::raster_of(bitmap.value()) : Raster{};
}

// Pixels where one drawing has clear ink (luma below 110) and the other
// has clear paper (above 200) all around (renderers may lay a pattern's
// tiles a pixel apart), or the reverse.
int ink_mismatches(const Raster& want, const Raster& got) {
  if (want.width != got.width || want.height != got.height) return want.width * want.height;
  int wrong = 0;
  for (int y = 0; y < want.height; ++y) {
    for (int x = 0; x < want.width; ++x) {
      int darkest = 255, lightest = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int u = std::clamp(x + dx, 0, want.width - 1);
          const int v = std::clamp(y + dy, 0, want.height - 1);
          const int b = luma_of(got.at(u, v));
          darkest = std::min(darkest, b), lightest = std::max(lightest, b);
        }
      const int a = luma_of(want.at(x, y));
      if ((a < 110 && darkest > 200) || (a > 200 && lightest < 110)) ++wrong;
    }
  }
  return wrong;
}

std::string run(const std::vector<std::string>& argv) {
  std::string out;
  testsupport::run_command(argv, &out);
  return out;
}

struct Row {
  const char* name;
  std::string pdf;
  bool text_kept;  // the words stay text (a page with a pattern becomes a picture)
};

TEST(GrayMarks, EveryMarkOfTheWindowsViewStaysInk) {
  testsupport::IsolatedEnv env;
  // Tiles of 36 points: whole pixels at 72 and at 200 dpi, so that every
  // drawing lays them alike.
  const std::string tile_yellow_blue = "1 1 0 rg 0 0 36 36 re f 0 0 1 rg 0 0 18 18 re f";
  const std::string tiling =
      "/Type /Pattern /PatternType 1 /TilingType 1 /BBox [0 0 36 36] /XStep 36 /YStep 36 "
      "/Resources << >> /PaintType ";
  const Row rows[] = {
      {"an inline picture",
       one_page(std::string("q 120 0 0 80 20 20 cm BI /W 2 /H 1 /CS /RGB /BPC 8 ID "
                            "\x00\x00\xff\xff\x00\x00 EI Q",
                            65) +
                    kWords + kRedSquare,
                ""),
       true},
      {"a shading pattern under black words",
       one_page("/Pattern cs /P0 scn 0 0 200 200 re f" + kWords + kRedSquare,
                "/Pattern << /P0 << /PatternType 2 /Shading " + kLightShading + " >> >>"),
       false},
      {"a coloured tiling pattern",
       one_page("/Pattern cs /P0 scn 0 0 200 108 re f" + kWords + kRedSquare,
                "/Pattern << /P0 6 0 R >>", "", {stream(tiling + "1", tile_yellow_blue)}),
       false},
      {"an uncoloured tiling pattern",
       one_page("/C0 cs 0 0 1 /P0 scn 0 0 200 108 re f" + kWords + kRedSquare,
                "/Pattern << /P0 6 0 R >> /ColorSpace << /C0 [/Pattern /DeviceRGB] >>", "",
                {stream(tiling + "2", "0 0 18 18 re f")}),
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path in = env.root() / "in.pdf", out = env.root() / "out.pdf";
    testsupport::write_file(in, row.pdf);
    const Raster want = window_view(in);
    ASSERT_GT(enginetest::count_pixels(want, enginetest::is_coloured), 100)
        << "the fixture is in colour";
    util::WorkFiles files;
    util::Status st = change_file_colours(files, in, out, true, false);
    ASSERT_TRUE(st) << st.error().text;
    const Raster got = enginetest::poppler_raster(out, 1, 72, env.root());
    EXPECT_EQ(enginetest::count_pixels(got, enginetest::is_coloured), 0);
    EXPECT_LT(ink_mismatches(want, got), want.width * want.height / 100);
    const bool words = run({"pdftotext", out.string(), "-"}).find("Words") != std::string::npos;
    EXPECT_EQ(words, row.text_kept);
    EXPECT_EQ(testsupport::run_command({"qpdf", "--check", out.string()}), 0);
  }
}

}  // namespace
}  // namespace engine
