/*
 * Tests change_file_colours, which writes a copy of a PDF with its colour removed, and the counts
 * it reports in ColourFileWork. by_content and by_objects count pages made gray by rewriting their
 * content or their objects. drawn counts pages rendered to look for leftover colour and is matched
 * against the colour_check_drawings counter; rebuilt counts pages replaced by a gray picture.
 * Fixtures are built object by object, then judged from outside: poppler renders each page, no
 * coloured pixel may remain, qpdf --check must pass, and pdftotext, pdfimages and pdffonts show
 * what text, pictures and fonts survived.
 */
#include "engine/colour/colour_file.h"

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_DCT.hh>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/output_options.h"
#include "engine/colour/colour.h"
#include "engine/output_pipeline.h"
#include "raster_checks.h"
#include "support/commands.h"
#include "support/page_refs.h"
#include "support/stream_object.h"
#include "support/test_env.h"
#include "util/os_error.h"
#include "util/test_pdf_writer.h"
#include "util/work_files.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testsupport::IsolatedEnv;

using testsupport::stream_object;

struct Page {
  std::string content;
  std::string
      resources;        // more entries of /Resources (/Font << /F1 3 0 R >> unless it names /Font)
  std::string entries;  // more entries of the page dictionary
};

// Pages of 200 × 200 points; object 3 is Helvetica, pages and their
// contents are objects 4, 5, 6, 7 …, and `more` follow them.
std::string pages_pdf(const std::vector<Page>& pages, const std::vector<std::string>& more = {}) {
  // Slot 1 stays empty until the kids are known, and slot i holds object i + 1. With one page, the
  // page is 4, its content 5, and `more` starts at 6, which is why fixtures name 6 0 R. With
  // twenty pages, `more` starts at 4 + 2 × 20 = 44.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) {
    kids += std::to_string(4 + 2 * i) + " 0 R ";
    // A page that names /Font brings its own font dictionary, since a second /Font key in the same
    // dictionary would clash.
    const std::string fonts =
        pages[i].resources.find("/Font") == std::string::npos ? "/Font << /F1 3 0 R >> " : "";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << " +
                      fonts + pages[i].resources + " >> /Contents " + std::to_string(5 + 2 * i) +
                      " 0 R " + pages[i].entries + " >>");
    objects.push_back(stream_object("", pages[i].content));
  }
  objects[1] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  objects.insert(objects.end(), more.begin(), more.end());
  return util::pdf_file_from_objects(objects);
}

// At 36 dpi a 200-point page renders as 100 × 100 pixels; the count is of pixels that is_coloured
// accepts.
int coloured_pixels(const fs::path& pdf, int page, const fs::path& dir) {
  return enginetest::count_pixels(enginetest::poppler_raster(pdf, page, 36, dir),
                                  enginetest::is_coloured);
}

// Runs a tool that must exit 0 and returns its standard output; the tool's name labels a failure.
std::string run(const std::vector<std::string>& argv) {
  std::string out;
  EXPECT_EQ(testsupport::run_command(argv, &out), 0) << argv.front();
  return out;
}

// 16 × 16 pixels, red on the left, blue on the right, through qpdf's JPEG
// writer.
std::string red_and_blue_jpeg() {
  // Each pixel's column is i % 16, so columns 0 to 7 take the first triple and 8 to 15 the second,
  // 768 bytes in all.
  std::string rgb;
  for (int i = 0; i < 16 * 16; ++i)
    rgb += i % 16 < 8 ? std::string("\xff\x00\x00", 3) : std::string("\x00\x00\xff", 3);
  Pl_Buffer out("jpeg");
  // Pl_DCT compresses into the Pl_Buffer behind it; finish flushes the encoder so the buffer holds
  // the whole JPEG before it is read.
  Pl_DCT dct("dct", &out, 16, 16, 3, JCS_RGB);
  dct.write(reinterpret_cast<const unsigned char*>(rgb.data()), rgb.size());
  dct.finish();
  auto buffer = out.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// One of Ghostscript's ICC profiles (an sRGB one, Adobe RGB).
std::string profile(const char* name) {
  // Reads from the system's Ghostscript profile folder, so the tests that use it need those
  // profiles installed.
  return testsupport::read_file(fs::path("/usr/share/color/icc/ghostscript") / name);
}

const std::string kRedText =
    "1 0 0 rg BT /F1 20 Tf 10 150 Td (Words) Tj ET 0 0 1 RG 5 w 10 100 m "
    "190 100 l S";

// Every kind of page comes out without colour; what was drawn to find
// that out is only what the rewrite of the content cannot vouch for.
TEST(ColourFile, OnlyPagesHoldingWhatTheRewriteCannotReachAreDrawn) {
  IsolatedEnv env;
  const std::string blue_box = "0 0 1 rg 0 0 100 100 re f";
  // by_content and by_objects give how each page is expected to be made gray, drawn how many pages
  // are rendered, and rebuilt how many become pictures. In the row on annotations the structure
  // cannot vouch for, /Annots points at object 6, which is the number 42 rather than a dictionary.
  struct Row {
    const char* name;
    std::string pdf;
    size_t by_content, by_objects, drawn, rebuilt;
  } rows[] = {
      {"coloured text and lines, three pages",
       pages_pdf({{kRedText}, {kRedText}, {"0 1 0 rg 20 20 100 100 re f"}}), 3, 0, 0, 0},
      {"two content streams",
       [&] {
         std::string pdf =
             pages_pdf({{"q 1 0 0 rg 10 10 50 50 re f"}}, {stream_object("",
                                                                         "Q 0 0 1 rg "
                                                                         "100 100 50 50 "
                                                                         "re f")});
         // The first stream opens q and the second closes it with Q, so the two only balance when
         // read as one; the replace turns the single /Contents reference into an array of both.
         return std::regex_replace(pdf, std::regex("/Contents 5 0 R"), "/Contents [5 0 R 6 0 R]");
       }(),
       1, 0, 0, 0},
      {"a link without an appearance",
       pages_pdf({{kRedText, "", "/Annots [6 0 R]"}},
                 {"<< /Type /Annot /Subtype /Link /Rect [10 10 150 40] /Border [0 0 0] /A << /S "
                  "/URI /URI (https://example.com/) >> >>"}),
       1, 0, 0, 0},
      {"annotations the structure cannot vouch for",
       pages_pdf({{kRedText, "", "/Annots [6 0 R]"}}, {"42"}), 1, 0, 1, 0},
      {"an annotation appearance in colour",
       pages_pdf({{kRedText, "", "/Annots [6 0 R]"}},
                 {"<< /Type /Annot /Subtype /Square /Rect [20 20 120 120] /AP << /N 7 0 R >> >>",
                  stream_object("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", blue_box)}),
       1, 0, 1, 0},
      {"a Type 3 glyph in colour",
       pages_pdf({{"BT /T3 100 Tf 20 20 Td (a) Tj ET", "/Font << /F1 3 0 R /T3 6 0 R >>"}},
                 {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 "
                  "0 0.001 0 0] /CharProcs << /a 7 0 R >> /Encoding << /Type /Encoding "
                  "/Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1000] >>",
                  stream_object("", "1000 0 d0 0 0 1 rg 0 0 1000 1000 re f")}),
       1, 0, 1, 1},
      {"a picture in RGB",
       pages_pdf({{kRedText + " q 100 0 0 100 50 20 cm /Im0 Do Q", "/XObject << /Im0 6 0 R >>"}},
                 {stream_object("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace "
                                "/DeviceRGB /BitsPerComponent 8",
                                std::string("\x00\x00\xff\xff\x00\x00", 6))}),
       1, 0, 0, 0},
      {"an indexed picture over RGB",
       pages_pdf(
           {{kRedText + " q 100 0 0 100 50 20 cm /Im0 Do Q", "/XObject << /Im0 6 0 R >>"}},
           {stream_object("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace [/Indexed "
                          "/DeviceRGB 1 <0000ffff0000>] /BitsPerComponent 8",
                          std::string("\x00\x01", 2))}),
       1, 0, 0, 0},
      {"a JPEG drawn by a form",
       pages_pdf({{kRedText + " /Fm0 Do", "/XObject << /Fm0 6 0 R >>"}},
                 {stream_object("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << "
                                "/XObject << /Im0 7 0 R >> >>",
                                "q 100 0 0 100 50 20 cm /Im0 Do Q"),
                  stream_object("/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace "
                                "/DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                                red_and_blue_jpeg())}),
       1, 0, 0, 0},
      {"an uncoloured tiling pattern over RGB",
       pages_pdf(
           {{kRedText + " /C0 cs 0 0 1 /P0 scn 0 0 200 90 re f",
             "/Pattern << /P0 6 0 R >> /ColorSpace << /C0 [/Pattern /DeviceRGB] >>"}},
           {stream_object("/Type /Pattern /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 20 "
                          "20] /XStep 20 /YStep 20 /Resources << >>",
                          "0 0 10 10 re f")}),
       1, 0, 0, 0},
      {"a picture in an sRGB profile, set in a space of the page's",
       pages_pdf({{"/C0 cs 0 0 1 sc 0 0 200 90 re f q 100 0 0 100 50 20 cm /Im0 Do Q",
                   "/XObject << /Im0 6 0 R >> /ColorSpace << /C0 [/ICCBased 7 0 R] >>"}},
                 {stream_object("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace "
                                "[/ICCBased 7 0 R] /BitsPerComponent 8",
                                std::string("\x00\x00\xff\xff\x00\x00", 6)),
                  stream_object("/N 3", profile("srgb.icc"))}),
       1, 0, 0, 0},
      {"a picture in Adobe RGB",
       pages_pdf({{kRedText + " q 100 0 0 100 50 20 cm /Im0 Do Q", "/XObject << /Im0 6 0 R >>"}},
                 {stream_object("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace "
                                "[/ICCBased 7 0 R] /BitsPerComponent 8",
                                std::string("\x00\x00\xff\xff\x00\x00", 6)),
                  stream_object("/N 3", profile("a98.icc"))}),
       0, 1, 1, 0},
      {"a picture in CMYK",
       pages_pdf({{kRedText + " q 100 0 0 100 50 20 cm /Im0 Do Q", "/XObject << /Im0 6 0 R >>"}},
                 {stream_object("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace "
                                "/DeviceCMYK /BitsPerComponent 8",
                                std::string("\xff\x00\x00\x00\x00\xff\x00\x00", 8))}),
       0, 1, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path in = env.root() / "in.pdf", out = env.root() / "out.pdf";
    testsupport::write_file(in, row.pdf);
    // The page count is taken as by_content + by_objects, so each fixture page must fall under
    // exactly one of the two.
    const int pages = static_cast<int>(row.by_content + row.by_objects);
    int before = 0;
    // Counts pages showing any coloured pixel, so the fixture check fails if a page had no colour
    // to begin with.
    for (int p = 1; p <= pages; ++p) before += coloured_pixels(in, p, env.root()) > 0;
    EXPECT_EQ(before, pages) << "the fixture shows colour on every page";

    util::WorkFiles files;
    ColourFileWork work;
    // colour_check_drawings is a running total across calls, so this call's drawings are the
    // difference from this reading.
    const uint64_t drawings = colour_check_drawings();
    util::Status st = change_file_colours(files, in, out, true, false, &work);
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_EQ(work.by_content, row.by_content);
    EXPECT_EQ(work.by_objects, row.by_objects);
    EXPECT_EQ(work.drawn, row.drawn);
    EXPECT_EQ(colour_check_drawings() - drawings, row.drawn);
    EXPECT_EQ(work.rebuilt, row.rebuilt);
    for (int p = 1; p <= pages; ++p) EXPECT_EQ(coloured_pixels(out, p, env.root()), 0) << p;
    std::string check;
    EXPECT_EQ(testsupport::run_command({"qpdf", "--check", out.string()}, &check), 0) << check;
    // Text can survive only when no page was turned into a picture, and only rows whose content
    // holds the word can be checked.
    if (row.rebuilt == 0 && row.pdf.find("(Words)") != std::string::npos)
      EXPECT_NE(run({"pdftotext", out.string(), "-"}).find("Words"), std::string::npos);
  }
}

// Twenty pages drawing one CMYK picture take PDFium's object rewrite
// a few at a time; the font they share comes back as the one object it
// was, and every page keeps its words.
TEST(ColourFile, TheObjectRewriteKeepsWhatItDidNotChange) {
  IsolatedEnv env;
  std::vector<Page> pages;
  // Every page draws the same image object; the page number text lets pdftotext confirm each page
  // kept its own words.
  for (int i = 0; i < 20; ++i)
    pages.push_back({kRedText + " q 100 0 0 100 50 20 cm /Im0 Do Q BT /F1 12 Tf 10 10 Td (Page " +
                         std::to_string(i + 1) + ") Tj ET",
                     "/XObject << /Im0 44 0 R >>"});
  const fs::path in = env.root() / "in.pdf", out = env.root() / "out.pdf";
  testsupport::write_file(
      in, pages_pdf(pages, {stream_object("/Type /XObject /Subtype /Image /Width 2 /Height 1 "
                                          "/ColorSpace /DeviceCMYK /BitsPerComponent 8",
                                          std::string("\xff\x00\x00\x00\x00\xff\x00\x00", 8))}));
  util::WorkFiles files;
  ColourFileWork work;
  util::Status st = change_file_colours(files, in, out, true, false, &work);
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(work.by_objects, 20u);
  EXPECT_EQ(work.rebuilt, 0u);
  std::string check;
  EXPECT_EQ(testsupport::run_command({"qpdf", "--check", out.string()}, &check), 0) << check;
  EXPECT_EQ(run({"qpdf", "--show-npages", out.string()}), "20\n");
  const std::string words = run({"pdftotext", out.string(), "-"});
  for (int p = 1; p <= 20; ++p) {
    SCOPED_TRACE(p);
    // The trailing newline stops Page 1 from matching inside Page 10 to Page 19.
    EXPECT_NE(words.find("Page " + std::to_string(p) + "\n"), std::string::npos);
    EXPECT_EQ(coloured_pixels(out, p, env.root()), 0);
  }
  // pdffonts: two heading lines, then one line per font object.
  const std::string fonts = run({"pdffonts", out.string()});
  // Three newlines leave room for exactly one font line, so the Helvetica shared by all pages is
  // not copied per page.
  EXPECT_EQ(std::count(fonts.begin(), fonts.end(), '\n'), 3) << fonts;
  // The picture, made gray in three small documents, is one object.
  std::istringstream images(run({"pdfimages", "-list", out.string()}));
  std::string line;
  // Skips the two heading lines of pdfimages -list.
  std::getline(images, line), std::getline(images, line);
  std::set<std::string> objects;
  int listed = 0;
  while (std::getline(images, line)) {
    std::istringstream cells(line);
    std::vector<std::string> cell{std::istream_iterator<std::string>(cells), {}};
    ASSERT_GT(cell.size(), 10u) << line;
    // The test takes the eleventh column as the object number; one distinct value across twenty
    // listings means the gray picture is a single shared object.
    objects.insert(cell[10]);
    ++listed;
  }
  EXPECT_EQ(listed, 20);
  EXPECT_EQ(objects.size(), 1u);
}

// A page with colour left becomes one gray picture at 200 dpi in place:
// upright at its displayed size (a turned page, an inherited and an offset
// box), its annotation gone into the picture, the bookmark to it still
// resolving, the other pages untouched.
TEST(ColourFile, PagesWithColourLeftBecomePicturesInPlace) {
  IsolatedEnv env;
  // The three pages are 595 × 842 points. Index 1 is turned 90° with its size swapped so it
  // displays upright as 595 × 842, and its text is moved to stay 72 points below the new top.
  // Index 2 is offset from the origin and takes its media box from its parent.
  util::TestPdfDocument spec = util::numbered_test_pages(3, 595, 842);
  spec.pages[1].rotate = 90;
  spec.pages[1].width = 842, spec.pages[1].height = 595;
  spec.pages[1].texts[0].y = 595 - 72;
  spec.pages[2].origin_x = 100, spec.pages[2].origin_y = -50;
  spec.pages[2].own_media_box = false;
  // A CMYK picture inside the appearance: what its edit cannot reach.
  const std::string blue_picture = std::string(
      "q 200 0 0 200 0 0 cm BI /W 1 /H 1 /CS /CMYK /BPC 8 ID \xff\xff\x00\x00 EI Q", 63);
  // Only the second and third pages carry the appearance, so exactly those two are drawn and
  // rebuilt.
  for (int p : {1, 2}) spec.pages[p].annotations = {{100, 100, 200, 200, 0, 0, 1, blue_picture}};
  // The entries point at indexes 1 and 2, later expected as pages 2 and 3 counted from 1.
  spec.outline = {{"第二頁", 1}, {"第三頁", 2}};
  const fs::path in = env.root() / "in.pdf", out = env.root() / "out.pdf";
  testsupport::write_file(in, util::write_test_pdf(spec));
  util::WorkFiles files;
  ColourFileWork work;
  util::Status st = change_file_colours(files, in, out, true, false, &work);
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(work.drawn, 2u);
  EXPECT_EQ(work.rebuilt, 2u);

  const std::string info = run({"pdfinfo", "-f", "1", "-l", "3", out.string()});
  for (int p = 1; p <= 3; ++p) {
    SCOPED_TRACE(p);
    std::smatch m;
    const std::string page = std::to_string(p);
    ASSERT_TRUE(
        std::regex_search(info, m, std::regex("Page +" + page + " size: +([0-9.]+) x ([0-9.]+)")));
    // Every page must come out 595 × 842 with no rotation, the turned one included, so its picture
    // was made upright at its displayed size.
    EXPECT_NEAR(std::stod(m[1]), 595, 1);
    EXPECT_NEAR(std::stod(m[2]), 842, 1);
    EXPECT_TRUE(std::regex_search(info, std::regex("Page +" + page + " rot: +0")));
    EXPECT_EQ(coloured_pixels(out, p, env.root()), 0);
  }
  const std::string words = run({"pdftotext", out.string(), "-"});
  EXPECT_NE(words.find("Page 1"), std::string::npos);
  // Page 1 keeps its text; page 2 became a picture, so its text is gone.
  EXPECT_EQ(words.find("Page 2"), std::string::npos);
  std::istringstream images(run({"pdfimages", "-list", out.string()}));
  std::string line;
  std::getline(images, line), std::getline(images, line);
  int listed = 0;
  while (std::getline(images, line)) {
    std::istringstream cells(line);
    int page = 0, num = 0, width = 0, height = 0;
    std::string type;
    cells >> page >> num >> type >> width >> height;
    // At 200 dpi, 595 points is 595 / 72 × 200 ≈ 1652.8 and 842 points ≈ 2338.9, both rounded down
    // to 1652 × 2338.
    EXPECT_EQ(width, 1652) << line;
    EXPECT_EQ(height, 2338) << line;
    ++listed;
  }
  EXPECT_EQ(listed, 2);
  const std::string outlines = run({"qpdf", "--json=2", "--json-key=outlines", out.string()});
  EXPECT_NE(outlines.find("\"destpageposfrom1\": 2"), std::string::npos) << outlines;
  EXPECT_NE(outlines.find("\"destpageposfrom1\": 3"), std::string::npos) << outlines;
  // Beyond exiting 0, the check's output must hold no warning at all.
  EXPECT_EQ(run({"qpdf", "--check", out.string()}).find("WARNING"), std::string::npos);
}

// A letterhead in colour under gray pages (qpdf lays it under each page
// as a form after a content stream of its own): every page is made gray
// by editing its content and the form, and none is drawn.
TEST(ColourFile, ALetterheadInColourIsMadeGrayWithoutDrawing) {
  IsolatedEnv env;
  const fs::path in = env.root() / "in.pdf", head = env.root() / "head.pdf",
                 out = env.root() / "out.pdf";
  testsupport::write_file(in, pages_pdf({{kRedText}, {kRedText}, {kRedText}}));
  // Three pages of coloured text under a letterhead whose only mark is a green band 20 points high
  // along the top.
  testsupport::write_file(head, pages_pdf({{"0 0.6 0 rg 0 180 200 20 re f"}}));
  config::OutputOptions o;
  o.gray = true;
  o.paper_on = true;
  o.paper = head.string();
  const uint64_t drawings = colour_check_drawings();
  auto r = run_output_pipeline_plain(testsupport::pages(in, 3), o, out);
  ASSERT_TRUE(r.ok()) << r.error().text;
  // The counter is unchanged, so no page was rendered anywhere in the pipeline.
  EXPECT_EQ(colour_check_drawings(), drawings);
  for (int p = 1; p <= 3; ++p) {
    SCOPED_TRACE(p);
    const auto raster = enginetest::poppler_raster(out, p, 36, env.root());
    EXPECT_EQ(enginetest::count_pixels(raster, enginetest::is_coloured), 0);
    // The letterhead's band is there, in gray.
    EXPECT_LT(raster.at(raster.width / 2, 3).g, 200);
  }
  const std::string words = run({"pdftotext", out.string(), "-"});
  // Each page's Words holds one W, so three means the text of every page survived.
  EXPECT_EQ(std::count(words.begin(), words.end(), 'W'), 3) << words;
}

// A text field whose widget draws its appearance in colour, in a sound
// form and in one whose field tree doubles at every level (PDFium's
// drawing leaves that form layer out): no viewer finds colour in the gray
// file. An appearance the edit reaches stays the widget's, now gray; one
// it cannot reach (a CMYK picture) makes the page a picture.
TEST(ColourFile, WidgetAppearancesComeOutGrayWhetherOrNotTheFormIsDrawn) {
  IsolatedEnv env;
  const std::string red_box = "1 0 0 rg 0 0 100 100 re f";
  const std::string red_picture = std::string(
      "q 100 0 0 100 0 0 cm BI /W 1 /H 1 /CS /CMYK /BPC 8 ID \x00\xff\xff\x00 EI Q", 63);
  // Object 5 is the appearance; fields from 6, each listing the next (twice
  // when doubled); the widget last.
  auto form = [](int levels, bool doubled, const std::string& appearance) {
    // With 24 levels the widget is object 30 and the fields are objects 6 to 29, each naming the
    // next as its kid. When doubled, each kid is listed twice, so the paths from the top field to
    // the widget number 2^24.
    const int widget = 6 + levels;
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Annots [" +
            std::to_string(widget) + " 0 R] >>",
        stream_object("", "0 1 0 rg 0 0 100 100 re f"),
        stream_object("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", appearance)};
    for (int n = 6; n < widget; ++n) {
      const std::string kid = std::to_string(n + 1) + " 0 R";
      objects.push_back("<< /T (f" + std::to_string(n) + ") /Kids [" + kid +
                        (doubled ? " " + kid : "") + "] >>");
    }
    // The widget's /Parent is the last field, object widget − 1, which closes the chain that
    // starts at the form's /Fields.
    objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (w) /F 4 /P 3 0 R /Parent " +
                      std::to_string(widget - 1) +
                      " 0 R /Rect [100 0 200 100] /AP << /N 5 0 R >> >>");
    return util::pdf_file_from_objects(objects);
  };
  struct Row {
    const char* name;
    std::string pdf;
    // rebuilt is 1 only where the appearance holds the CMYK inline picture, which the edit cannot
    // reach.
    size_t rebuilt;
  } rows[] = {
      {"a sound form", form(24, false, red_box), 0},
      {"a doubling form", form(24, true, red_box), 0},
      {"a sound form, a picture in the appearance", form(24, false, red_picture), 1},
      {"a doubling form, a picture in the appearance", form(24, true, red_picture), 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path in = env.root() / "in.pdf", out = env.root() / "out.pdf";
    testsupport::write_file(in, row.pdf);
    const auto before = enginetest::poppler_raster(in, 1, 36, env.root());
    // The page is 200 × 100 points, or 100 × 50 pixels at 36 dpi, so the region from x 50 to 100
    // covers the widget's rectangle from 100 to 200 points. More than 1000 of its 2500 pixels must
    // be reddish before conversion.
    EXPECT_GT(enginetest::count_pixels(before, {50, 0, 100, 50}, enginetest::is_reddish), 1000);

    util::WorkFiles files;
    ColourFileWork work;
    util::Status st = change_file_colours(files, in, out, true, false, &work);
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_EQ(work.rebuilt, row.rebuilt);
    const auto after = enginetest::poppler_raster(out, 1, 36, env.root());
    EXPECT_EQ(enginetest::count_pixels(after, enginetest::is_coloured), 0);
    if (row.rebuilt == 0) {
      // Where the appearance was edited rather than rebuilt, the widget area must still be drawn,
      // now dark instead of red.
      EXPECT_GT(enginetest::count_pixels(after, {50, 0, 100, 50}, enginetest::is_dark), 1000);
    }
    std::string check;
    EXPECT_EQ(testsupport::run_command({"qpdf", "--check", out.string()}, &check), 0) << check;
  }
}

// A write that fails (a full disk) ends the stage at once, said in the
// program's words naming the folder, nothing tried again.
TEST(ColourFile, AFailedWriteEndsTheStage) {
  IsolatedEnv env;
  const fs::path in = env.root() / "in.pdf";
  testsupport::write_file(in, pages_pdf({{kRedText}, {kRedText}}));
  util::WorkFiles files;
  const uint64_t drawings = colour_check_drawings();
  // /dev/full opens but fails every write with no space left, so the error names its folder /dev
  // and is classed as a full disk.
  util::Status st = change_file_colours(files, in, "/dev/full", true, false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "磁碟空間不足，無法寫入：/dev");
  EXPECT_EQ(st.error().kind, util::ErrorKind::kDiskFull);
  // No drawing was made, so the failed write ended the stage before any colour check.
  EXPECT_EQ(colour_check_drawings(), drawings);
}

}  // namespace
}  // namespace engine
