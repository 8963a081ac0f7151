// Grayscale keeps every mark: each page here holds one construct that a
// rewrite of the page loses or miscolours (inline pictures, patterns and
// shadings, a stream with two uses, content the last update deleted or
// that cannot be decoded, annotations on a page made a picture, colours
// other viewers draw from an annotation or a CalGray space). The gray
// file, drawn by poppler, must show ink where PDFium's drawing of the
// source (the window's view) shows ink, paper where it shows paper, and
// no colour; its words stay text wherever the page needs no picture.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "engine/colour/colour.h"
#include "engine/colour/colour_file.h"
#include "engine/document_ops.h"
#include "raster_checks.h"
#include "support/awkward_pdfs.h"
#include "support/commands.h"
#include "support/stream_object.h"
#include "support/test_env.h"
#include "util/test_pdf_writer.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using enginetest::Raster;
using enginetest::Rgb;

using testsupport::stream_object;

// One 200 × 200 point page: object 3 the page, 4 its content, 5 Helvetica
// (/F1), `more` from object 6 on.
std::string one_page(const std::string& content, const std::string& resources,
                     const std::string& entries = {}, const std::vector<std::string>& more = {}) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 5 0 R "
      ">> " +
          resources + " >> /Contents 4 0 R " + entries + " >>",
      stream_object("", content), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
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

// One page whose content, followed by some hundred operators that draw
// nothing, is Flate-compressed and cut off after two thirds: PDFium draws
// what it inflates, qpdf refuses the stream.
std::string one_page_with_cut_content(std::string content) {
  for (int i = 0; i < 300; ++i) content += "\nq 1 0 0 1 " + std::to_string(i * 7) + " 0 cm Q";
  uLongf size = compressBound(static_cast<uLong>(content.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(content.data()), content.size(), 9);
  packed.resize(size * 2 / 3);
  return util::pdf_file_from_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 5 0 R >> "
       ">> /Contents 4 0 R >>",
       stream_object("/Filter /FlateDecode", packed),
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}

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
  bool text_kept;  // the words stay text (a page with an uncoloured pattern becomes a picture)
};

TEST(GrayMarks, EveryMarkOfTheWindowsViewStaysInk) {
  using namespace std::string_literals;
  testsupport::IsolatedEnv env;
  // Tiles of 36 points: whole pixels at 72 and at 200 dpi, so that every
  // drawing lays them alike.
  const std::string tile_yellow_blue = "1 1 0 rg 0 0 36 36 re f 0 0 1 rg 0 0 18 18 re f";
  const std::string tiling =
      "/Type /Pattern /PatternType 1 /TilingType 1 /BBox [0 0 36 36] /XStep 36 /YStep 36 "
      "/Resources << >> /PaintType ";
  // A construct that only the colour edit has to get right belongs here;
  // one that every output mode has to keep belongs in construct_pages.cpp,
  // whose pages the saved-as-seen oracle saves through every mode, gray
  // included.
  const Row rows[] = {
      {"an inline picture",
       one_page(std::string("q 120 0 0 80 20 20 cm BI /W 2 /H 1 /CS /RGB /BPC 8 ID "
                            "\x00\x00\xff\xff\x00\x00 EI Q",
                            65) +
                    kWords + kRedSquare,
                ""),
       true},
      {"an inline indexed picture",
       one_page("q 120 0 0 80 20 20 cm BI /W 2 /H 1 /CS [/I /RGB 1 <ff00000000ff>] /BPC 8 ID "
                "\x00\x01 EI Q"s +
                    kWords + kRedSquare,
                ""),
       true},
      {"a shading pattern under black words",
       one_page("/Pattern cs /P0 scn 0 0 200 200 re f" + kWords + kRedSquare,
                "/Pattern << /P0 << /PatternType 2 /Shading " + kLightShading + " >> >>"),
       true},
      {"a shading painted under black words",
       one_page("q 0 0 200 120 re W n /Sh0 sh Q" + kWords + kRedSquare,
                "/Shading << /Sh0 " + kLightShading + " >>"),
       true},
      {"a coloured tiling pattern",
       one_page("/Pattern cs /P0 scn 0 0 200 108 re f" + kWords + kRedSquare,
                "/Pattern << /P0 6 0 R >>", "", {stream_object(tiling + "1", tile_yellow_blue)}),
       true},
      {"an uncoloured tiling pattern",
       one_page("/C0 cs 0 0 1 /P0 scn 0 0 200 108 re f" + kWords + kRedSquare,
                "/Pattern << /P0 6 0 R >> /ColorSpace << /C0 [/Pattern /DeviceRGB] >>", "",
                {stream_object(tiling + "2", "0 0 18 18 re f")}),
       true},
      {"a content stream that is an annotation's appearance too",
       util::pdf_file_from_objects(
           {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 5 0 "
            "R >> >> /Contents [4 0 R 6 0 R] /Annots [7 0 R] >>",
            stream_object("", kRedSquare), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            stream_object(
                "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /Font << /F1 "
                "5 0 R >> >>",
                kWords + " 0 0 200 60 re f"),
            "<< /Type /Annot /Subtype /Square /Rect [0 100 200 150] /AP << /N 6 0 R >> >>"}),
       true},
      {"content the last update deleted",
       testsupport::with_update(one_page(kWords + kRedSquare, ""), "4 1\n0000000000 00001 f \n",
                                "<< /Size 6 /Root 1 0 R /Prev PREV >>"),
       true},
      {"a content stream that cannot be decoded beside one that can",
       util::pdf_file_from_objects(
           {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 5 0 "
            "R >> >> /Contents [4 0 R 6 0 R] >>",
            stream_object("", kRedSquare + kWords),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            stream_object("/Filter /FlateDecode", "not compressed at all")}),
       false},
      {"content whose compression is cut short", one_page_with_cut_content(kRedSquare + kWords),
       true},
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

// The part of a picture inside a region.
Raster part(const Raster& r, enginetest::Region region) {
  Raster out{region.x1 - region.x0, region.y1 - region.y0, {}};
  for (int y = region.y0; y < region.y1; ++y)
    for (int x = region.x0; x < region.x1; ++x) out.pixels.push_back(r.at(x, y));
  return out;
}

// A page that becomes a picture (a shading in CMYK, which no edit makes
// gray, in its lower part) keeps its line, polyline and ink annotations, which have
// no appearance of their own, and its link, each in gray, where they were
// on the page as displayed, turned or not.
TEST(GrayMarks, APicturePageKeepsItsAnnotationsAndLinks) {
  testsupport::IsolatedEnv env;
  const std::string
      annots =
          "<< /Type /Annot /Subtype /Line /Rect [5 120 195 140] /L [10 130 190 130] /C [1 0 0] "
          "/BS << /W 4 >> >>",
      ink =
          "<< /Type /Annot /Subtype /Ink /Rect [10 160 190 195] /InkList [[20 170 100 185 180 "
          "170]] /C [0 0 1] /BS << /W 4 >> >>",
      polyline =
          "<< /Type /Annot /Subtype /PolyLine /Rect [10 140 190 160] /Vertices [20 150 100 "
          "155 180 150] /C [0 0.6 0] /BS << /W 4 >> >>",
      link =
          "<< /Type /Annot /Subtype /Link /Rect [10 85 120 115] /Border [0 0 2] /C [1 0 0] /A "
          "<< /S /URI /URI (https://example.com/) >> >>";
  // In DeviceCMYK: no edit makes it gray.
  const std::string shading =
      "/Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceCMYK /Coords [0 0 200 0] /Function "
      "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 0 0] /C1 [0 1 1 0] /N 1 >> >> >>";
  const std::string content =
      "q 0 0 200 80 re W n /Sh0 sh Q 0 g BT /F1 20 Tf 20 90 Td (Words) Tj ET";
  struct Turn {
    const char* name;
    std::string rotate;
    enginetest::Region shaded;  // where the shading shows, at 72 dpi
  } turns[] = {{"upright", "", {0, 120, 200, 200}}, {"turned", "/Rotate 90", {0, 0, 80, 200}}};
  for (const Turn& turn : turns) {
    SCOPED_TRACE(turn.name);
    const fs::path in = env.root() / "in.pdf", out = env.root() / "out.pdf";
    testsupport::write_file(
        in, one_page(content, shading, turn.rotate + " /Annots [6 0 R 7 0 R 8 0 R 9 0 R]",
                     {annots, ink, polyline, link}));
    util::WorkFiles files;
    ColourFileWork work;
    util::Status st = change_file_colours(files, in, out, true, false, &work);
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_EQ(work.rebuilt, 1u);

    const fs::path qdf = env.root() / "qdf.pdf";
    run({"qpdf", "--qdf", "--object-streams=disable", out.string(), qdf.string()});
    const std::string text = testsupport::read_file(qdf);
    for (const char* subtype : {"/Line", "/Ink", "/PolyLine", "/Link"})
      EXPECT_NE(text.find("/Subtype " + std::string(subtype)), std::string::npos) << subtype;
    EXPECT_NE(text.find("/URI (https://example.com/)"), std::string::npos);
    std::smatch colour;
    EXPECT_FALSE(std::regex_search(text, colour, std::regex(R"(/C \[\s*[0-9.]+\s+[0-9.]+)")))
        << colour.str();

    const Raster shown = enginetest::poppler_raster(out, 1, 72, env.root());
    const Raster bare = enginetest::poppler_raster(out, 1, 72, env.root(), {"-hide-annotations"});
    EXPECT_EQ(enginetest::count_pixels(shown, enginetest::is_coloured), 0);
    // The annotations are drawn by the viewer, not into the picture.
    EXPECT_GT(enginetest::count_pixels(shown, enginetest::is_dark),
              enginetest::count_pixels(bare, enginetest::is_dark) + 500);
    const Raster want = part(window_view(in), turn.shaded);
    EXPECT_LT(ink_mismatches(want, part(bare, turn.shaded)), want.width * want.height / 100);
  }
}

// What other viewers draw in colour where PDFium draws gray: an
// annotation's own colour (a highlight without an appearance, a link's
// border), a fill in CalGray (drawn through its white point).
TEST(GrayMarks, OtherViewersFindNoColourLeft) {
  testsupport::IsolatedEnv env;
  const Row rows[] = {
      {"a highlight without an appearance",
       one_page(kWords, "", "/Annots [6 0 R]",
                {"<< /Type /Annot /Subtype /Highlight /Rect [15 140 120 180] /QuadPoints [15 180 "
                 "120 180 15 140 120 140] /C [1 1 0] >>"}),
       true},
      {"a link's border",
       one_page(kWords, "", "/Annots [6 0 R]",
                {"<< /Type /Annot /Subtype /Link /Rect [15 140 120 180] /Border [0 0 3] /C [1 0 "
                 "0] /A << /S /URI /URI (https://example.com/) >> >>"}),
       true},
      {"a CalGray fill",
       one_page("/CG cs 0.6 sc 0 0 200 100 re f" + kWords,
                "/ColorSpace << /CG [/CalGray << /WhitePoint [0.9505 1 1.089] >>] >>"),
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path in = env.root() / "in.pdf", out = env.root() / "out.pdf";
    testsupport::write_file(in, row.pdf);
    const Raster before = enginetest::poppler_raster(in, 1, 72, env.root());
    ASSERT_GT(enginetest::count_pixels(before, enginetest::is_coloured), 50)
        << "poppler draws the fixture in colour";
    util::WorkFiles files;
    util::Status st = change_file_colours(files, in, out, true, false);
    ASSERT_TRUE(st) << st.error().text;
    const Raster after = enginetest::poppler_raster(out, 1, 72, env.root());
    EXPECT_EQ(enginetest::count_pixels(after, enginetest::is_coloured), 0);
    EXPECT_LT(ink_mismatches(window_view(in), after), 400);
    EXPECT_EQ(run({"pdftotext", out.string(), "-"}).find("Words") != std::string::npos,
              row.text_kept);
  }
}

}  // namespace
}  // namespace engine
