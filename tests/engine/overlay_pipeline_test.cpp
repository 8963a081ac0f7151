// Overlays and colour options through the whole output pipeline.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "config/output_options.h"
#include "config/shared_types.h"
#include "engine/output_pipeline.h"
#include "platform/image_codec.h"
#include "raster_checks.h"
#include "support/commands.h"
#include "support/page_refs.h"
#include "support/test_env.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using config::OutputOptions;
using config::PageRef;
using enginetest::count_pixels;
using enginetest::Raster;
using enginetest::Region;

// Captures the command's standard output and returns it even when the command fails; a nonzero
// exit adds a test failure that names the program.
std::string run(const std::vector<std::string>& argv) {
  std::string out;
  EXPECT_EQ(testsupport::run_command(argv, &out), 0) << argv.front();
  return out;
}

// Passes the same 1-based number as first and last page, so pdftotext prints just that page, and
// "-" sends it to standard output.
std::string text_of(const fs::path& pdf, int page) {
  const std::string n = std::to_string(page);
  return run({"pdftotext", "-f", n, "-l", n, pdf.string(), "-"});
}

// Each test gets its own IsolatedEnv containing an out folder, a three-page plain file whose
// second page is turned, and a two-page coloured file.
class OverlayPipeline : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(env_.root() / "out");
    // Plain pages, one of them turned.
    util::TestPdfDocument plain = util::numbered_test_pages(3, 595, 842);
    // Rotate 90 with width and height swapped, so page 2 is still displayed as upright A4 like its
    // neighbours.
    plain.pages[1].rotate = 90;
    plain.pages[1].width = 842, plain.pages[1].height = 595;
    // The rotated media box is only 595 pt tall, so the label is moved to 595 - 72 = 523 to stay
    // 72 pt below the top edge.
    plain.pages[1].texts[0].y = 595 - 72;
    plain_ = write(env_.root() / "plain.pdf", plain);
    // Coloured pages: red words on a full-page yellow background.
    util::TestPdfDocument coloured;
    for (int i = 0; i < 2; ++i) {
      util::TestPdfPage page;
      page.width = 595, page.height = 842;
      // The first rectangle fills the whole page; the second is a 100 by 100 pure blue block from
      // (72, 300) to (172, 400), which the background test probes.
      page.rects = {{0, 0, 595, 842, 1, 0.9f, 0.2f}, {72, 300, 100, 100, 0, 0, 1}};
      page.texts = {{72, 700, 24, "Colour page " + std::to_string(i + 1), 1, 0, 0}};
      coloured.pages.push_back(page);
    }
    coloured_ = write(env_.root() / "coloured.pdf", coloured);
  }
  void TearDown() override {
    const fs::path work = env_.data() / "work";
    // The pipeline's work folder under the data directory must be missing or empty after every
    // test, so any file it leaves behind fails the test.
    EXPECT_TRUE(!fs::exists(work) || fs::is_empty(work)) << "files left in work";
  }
  static fs::path write(const fs::path& path, const util::TestPdfDocument& doc) {
    testsupport::write_file(path, util::write_test_pdf(doc));
    return path;
  }
  // Widens n to uint64_t for testsupport::pages, giving references to the first n pages of f.
  static std::vector<PageRef> pages_of(const fs::path& f, int n) {
    return testsupport::pages(f, static_cast<uint64_t>(n));
  }
  fs::path out(const std::string& name) { return env_.root() / "out" / name; }

  testsupport::IsolatedEnv env_;
  fs::path plain_, coloured_;
};

TEST_F(OverlayPipeline, EveryOverlayOnATurnedMergedDocument) {
  platform::RgbaImage logo{40, 20, {}};
  // Four bytes (R, G, B, A) per pixel: 800 opaque blue pixels make 3200 bytes, filled in row
  // order.
  for (int i = 0; i < 40 * 20; ++i) logo.pixels.insert(logo.pixels.end(), {0, 0, 255, 255});
  testsupport::write_file(env_.root() / "stamp.png", platform::encode_png(logo).value());

  OutputOptions o;
  o.wm_on = true, o.wm_tile = true;
  o.num_on = true;
  o.hf_on = true;  // {名稱} on the left, {日期} on the right
  o.stamp_on = true, o.stamp = (env_.root() / "stamp.png").string();  // last page only
  std::vector<PageRef> pages = pages_of(plain_, 3);
  // Page 2 is already turned inside the file, and page 3 now gets a 180 degree turn in its page
  // reference, so overlays meet both kinds of rotation.
  pages[2].rotation = 180;
  auto r = run_output_pipeline_plain(pages, o, out("合約.pdf"));
  ASSERT_TRUE(r.ok()) << r.error().text;
  const fs::path file = r.value();

  EXPECT_LT(fs::file_size(file), 200u * 1024);
  std::string check;
  EXPECT_EQ(testsupport::run_command({"qpdf", "--check", file.string()}, &check), 0) << check;
  for (int p = 1; p <= 3; ++p) {
    SCOPED_TRACE(p);
    const std::string text = text_of(file, p);
    EXPECT_NE(text.find("Page " + std::to_string(p)), std::string::npos) << text;
    // The default watermark text is drawn as shapes, not text, so pdftotext must not find it on
    // any page.
    EXPECT_EQ(text.find("機密"), std::string::npos);
    const Raster r72 = enginetest::poppler_raster(file, p, 72, env_.root());
    // A width of 595 at 72 dpi means every output page, including the turned ones, is shown as
    // upright A4 portrait.
    ASSERT_EQ(r72.width, 595);
    EXPECT_GT(count_pixels(r72, enginetest::is_reddish), 2000);  // tiles all over
    // Regions are in raster pixels with the origin at the top left; at 72 dpi one pixel is one
    // point, so 812 to 835 lies near the bottom of the 842-high page.
    EXPECT_GT(count_pixels(r72, Region{30, 12, 200, 32}, enginetest::is_dark), 10);     // header
    EXPECT_GT(count_pixels(r72, Region{400, 812, 562, 835}, enginetest::is_dark), 10);  // footer
    EXPECT_GT(count_pixels(r72, Region{260, 806, 336, 826}, enginetest::is_dark), 10);  // number
    // The blue stamp may appear only on the last page.
    EXPECT_EQ(count_pixels(r72, enginetest::is_blue) > 0, p == 3);
  }
}

// Gray output: no coloured pixel by either renderer, the words still text,
// and merged files' bookmarks still point at their pages.
TEST_F(OverlayPipeline, GrayMergedWithBookmarks) {
  OutputOptions o;
  o.gray = true;
  o.size = 1;
  std::vector<PageRef> pages = pages_of(plain_, 2);
  for (const PageRef& p : pages_of(coloured_, 2)) pages.push_back(p);
  // Titles are keyed by source file; the merged output should get one outline per source, pointing
  // at that source's first page.
  config::BookmarkTitles titles;
  titles[plain_] = "普通";
  titles[coloured_] = "彩色";
  auto r = run_output_pipeline(pages, o, out("灰.pdf"), titles);
  ASSERT_TRUE(r.ok()) << r.error().text;
  const fs::path file = r.value();
  for (int p = 1; p <= 4; ++p) {
    SCOPED_TRACE(p);
    // 36 dpi is enough to catch any leftover colour, and every page including the two coloured
    // ones must have none.
    EXPECT_EQ(
        count_pixels(enginetest::poppler_raster(file, p, 36, env_.root()), enginetest::is_coloured),
        0);
  }
  EXPECT_NE(text_of(file, 1).find("Page 1"), std::string::npos);
  // Page 3 is the first coloured page in the merge; its red words must still come out of pdftotext
  // after graying.
  EXPECT_NE(text_of(file, 3).find("Colour page 1"), std::string::npos);
  auto json =
      nlohmann::json::parse(run({"qpdf", "--json=2", "--json-key=outlines", file.string()}));
  ASSERT_EQ(json["outlines"].size(), 2u);
  EXPECT_EQ(json["outlines"][0]["destpageposfrom1"], 1);
  EXPECT_EQ(json["outlines"][1]["destpageposfrom1"], 3);
}

// The default red watermark on a gray output is drawn gray at once, so its
// pages need no picture: their words stay text.
TEST_F(OverlayPipeline, GrayWithWatermarkKeepsText) {
  OutputOptions o;
  o.gray = true;
  o.wm_on = true, o.wm_tile = true, o.wm_alpha = 60;
  auto r = run_output_pipeline_plain(pages_of(coloured_, 2), o, out("灰印.pdf"));
  ASSERT_TRUE(r.ok()) << r.error().text;
  for (int p = 1; p <= 2; ++p) {
    SCOPED_TRACE(p);
    EXPECT_NE(text_of(r.value(), p).find("Colour page " + std::to_string(p)), std::string::npos);
    const Raster r36 = enginetest::poppler_raster(r.value(), p, 36, env_.root());
    EXPECT_EQ(count_pixels(r36, enginetest::is_coloured), 0);
  }
  std::string images;
  ASSERT_EQ(testsupport::run_command({"pdfimages", "-list", r.value().string()}, &images), 0);
  // pdfimages writes the type image on each row for an embedded picture, so finding no such word
  // means no page was replaced by an image.
  EXPECT_EQ(images.find("image"), std::string::npos) << images;
}

TEST_F(OverlayPipeline, APageWithANarrowerTrimBoxKeepsItsOverlaysWhole) {
  // Page 1 is trimmed well inside its media box; the page number sits
  // outside the trim box and must show all the same, as on page 3.
  std::string bytes = util::write_test_pdf(util::numbered_test_pages(3, 595, 842));
  const std::string page = "<< /Type /Page /Parent";
  ASSERT_NE(bytes.find(page), std::string::npos);
  // The offset of 3 puts the entry just after "<< " in the first match, which is page 1's
  // dictionary; [150 150 445 692] leaves 150 pt inside every edge of the 595 by 842 media box.
  bytes.insert(bytes.find(page) + 3, "/TrimBox [150 150 445 692] ");
  testsupport::write_file(env_.root() / "raw.pdf", bytes);
  const fs::path trimmed = env_.root() / "trimmed.pdf";
  // qpdf mends the cross-reference offsets the insertion moved.
  const int mended =
      testsupport::run_command({"qpdf", (env_.root() / "raw.pdf").string(), trimmed.string()});
  // qpdf exits with 3 when it only warns, which the moved offsets can cause, so both 0 and 3 count
  // as a usable file.
  ASSERT_TRUE(mended == 0 || mended == 3);
  OutputOptions o;
  o.num_on = true;
  o.wm_on = true;
  auto r = run_output_pipeline_plain(pages_of(trimmed, 3), o, out("裁.pdf"));
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(testsupport::run_command({"qpdf", "--check", r.value().string()}), 0);
  // Raster rows 810 to 828 lie at the bottom of the page, far below the trim box's lower edge at
  // row 842 - 150 = 692.
  const Region number{250, 842 - 32, 345, 842 - 14};
  int counts[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    // Index 0 renders page 1, which has the trim box, and index 1 renders page 3, which has none.
    const Raster raster = enginetest::poppler_raster(r.value(), i == 0 ? 1 : 3, 72, env_.root());
    counts[i] = count_pixels(raster, number, enginetest::is_dark);
  }
  EXPECT_GT(counts[0], 5);
  // The tolerance is a quarter of page 3's count plus 2: if page 3 has 40 dark pixels, page 1
  // passes with 28 to 52.
  EXPECT_NEAR(counts[0], counts[1], counts[1] / 4 + 2);
}

TEST_F(OverlayPipeline, OverlaysKeepObjectStreamsAndAnnotations) {
  util::TestPdfDocument doc = util::numbered_test_pages(3, 595, 842);
  // Only page 2 carries an annotation, so only its /Annots is checked after overlaying.
  doc.pages[1].annotations.push_back({100, 100, 80, 40, 0, 0, 1});
  const fs::path plain = write(env_.root() / "annotated.pdf", doc);
  const fs::path packed = env_.root() / "packed.pdf";
  ASSERT_EQ(testsupport::run_command(
                {"qpdf", "--object-streams=generate", plain.string(), packed.string()}),
            0);
  OutputOptions o;
  o.wm_on = true;
  o.num_on = true;
  auto r = run_output_pipeline_plain(pages_of(packed, 3), o, out("包.pdf"));
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_NE(run({"qpdf", "--show-xref", r.value().string()}).find("compressed"), std::string::npos);
  const auto pages = nlohmann::json::parse(
      run({"qpdf", "--json=2", "--json-key=pages", r.value().string()}))["pages"];
  ASSERT_EQ(pages.size(), 3u);
  // In qpdf JSON v2 the "qpdf" key is an array whose second element maps "obj:<id>" to each
  // object; asking for page 2's object gives its dictionary and the /Annots array inside it.
  const auto annots = nlohmann::json::parse(
      run({"qpdf", "--json=2", "--json-key=qpdf",
           "--json-object=" + pages[1]["object"].get<std::string>(),
           r.value().string()}))["qpdf"][1]["obj:" + pages[1]["object"].get<std::string>()]["value"]
                                ["/Annots"];
  EXPECT_EQ(annots.size(), 1u);
  EXPECT_NE(text_of(r.value(), 2).find("2"), std::string::npos);
}

TEST_F(OverlayPipeline, BackgroundRemovalAloneKeepsOtherColours) {
  OutputOptions o;
  o.nobg = true;
  auto r = run_output_pipeline_plain(pages_of(coloured_, 2), o, out("白.pdf"));
  ASSERT_TRUE(r.ok()) << r.error().text;
  const Raster r36 = enginetest::poppler_raster(r.value(), 1, 72, env_.root());
  // Raster point (400, 600) lies on the full-page yellow, away from the blue block and the text;
  // yellow's blue channel is 0.2, so a value above 250 shows it turned white.
  const auto background = r36.at(400, 600);
  EXPECT_GT(background.b, 250);                              // yellow became white
  // Row 842 - 350 turns PDF y = 350 into a top-down raster row; (120, 350) lies inside the blue
  // block spanning 72 to 172 and 300 to 400.
  EXPECT_TRUE(enginetest::is_blue(r36.at(120, 842 - 350)));  // a small block keeps its colour
  EXPECT_GT(count_pixels(r36, enginetest::is_reddish), 50);  // and so does text
  EXPECT_NE(text_of(r.value(), 2).find("Colour page 2"), std::string::npos);
}

}  // namespace
}  // namespace engine
