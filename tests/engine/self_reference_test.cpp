// Files whose objects name themselves, and objects shared or missing: the
// walk over a file's objects stops where it has to and says why, every
// output mode saves such a file as a sound PDF that keeps its page as the
// window shows it, and grayscale edits a shared object for its own use only.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "config/output_options.h"
#include "config/shared_types.h"
#include "construct_pages.h"
#include "engine/colour/gray_shadings.h"
#include "engine/document_ops.h"
#include "engine/output_pipeline.h"
#include "engine/qpdf/object_walk.h"
#include "engine/split_output.h"
#include "raster_checks.h"
#include "self_reference_pages.h"
#include "support/commands.h"
#include "support/page_refs.h"
#include "support/stream_object.h"
#include "support/test_env.h"
#include "test_pdfs.h"

namespace enginetest {
namespace {

namespace fs = std::filesystem;
using testsupport::run_command;
using testsupport::stream_object;

// Four walks, each on a fresh ObjectWalk. The first re-enters an object that is still on its path.
// The second enters one object twice in turn. The third goes three levels deep under a depth limit
// of 2. The fourth makes four visits under a visit limit of 3. The stop reason is read back after
// each.
TEST(ObjectWalk, StopsOnItsPathAtItsDepthAndAtItsVisits) {
  QPDF pdf;
  pdf.emptyPDF();
  // An array whose only item is itself, so its first item leads straight back to the object that
  // `outer` is still holding on the path.
  QPDFObjectHandle self = pdf.makeIndirectObject(QPDFObjectHandle::newArray());
  self.appendItem(self);
  QPDFObjectHandle other = pdf.makeIndirectObject(QPDFObjectHandle::newArray());

  {
    engine::ObjectWalk walk;
    engine::ObjectWalk::Step outer(walk, self);
    ASSERT_TRUE(outer);
    // `inner` is the same indirect object as `outer`, so the walk refuses it and records a cycle
    // rather than looping.
    engine::ObjectWalk::Step inner(walk, self.getArrayItem(0));
    EXPECT_FALSE(inner) << "an object on the path is not entered again";
    EXPECT_EQ(walk.stopped(), engine::WalkStop::kCycle);
  }
  {
    // The same object on two paths side by side is no cycle.
    engine::ObjectWalk walk;
    { engine::ObjectWalk::Step first(walk, other); }
    // `first`'s scope ends before this line, so `other` is no longer on the path. The depth of 1
    // shows that a Step leaves the path when it is destroyed.
    engine::ObjectWalk::Step second(walk, other);
    EXPECT_TRUE(second);
    EXPECT_EQ(walk.stopped(), engine::WalkStop::kNone);
    EXPECT_EQ(walk.depth(), 1);
  }
  {
    // The first argument bounds the depth. `a` and `b` fill both levels, and `c` is refused. Each
    // Step gets a new direct array, so no cycle can be what stops it.
    engine::ObjectWalk walk(2);
    engine::ObjectWalk::Step a(walk, QPDFObjectHandle::newArray());
    engine::ObjectWalk::Step b(walk, QPDFObjectHandle::newArray());
    engine::ObjectWalk::Step c(walk, QPDFObjectHandle::newArray());
    EXPECT_TRUE(a && b);
    EXPECT_FALSE(c);
    EXPECT_EQ(walk.stopped(), engine::WalkStop::kDepth);
  }
  {
    // The second argument bounds the visits. Each temporary Step enters and leaves within its own
    // expression, so there is never a cycle and the depth ends at 0. The fourth entry goes past
    // the count of 3.
    engine::ObjectWalk walk(64, 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(engine::ObjectWalk::Step(walk, other));
    EXPECT_FALSE(engine::ObjectWalk::Step(walk, other));
    EXPECT_EQ(walk.stopped(), engine::WalkStop::kVisits);
    EXPECT_EQ(walk.depth(), 0);
  }
  // Only the cycle stop has text to show; `kNone` maps to an empty string.
  EXPECT_EQ(engine::walk_stop_text(engine::WalkStop::kCycle), "自身參照");
  EXPECT_EQ(engine::walk_stop_text(engine::WalkStop::kNone), "");
}

// A gradient's functions: a stitching that lists itself stops the walk as a
// cycle, one that lists a few functions many times over (64 × 64 × 64 × 64
// paths) at its count of steps; neither is made gray, and a function made
// gray for a gradient stays as it was for its other uses.
TEST(GrayShadingWalk, StopsAtCyclesAndFanOutAndLeavesSharedFunctions) {
  QPDF pdf;
  pdf.emptyPDF();
  auto parse = [](const std::string& text) { return QPDFObjectHandle::parse(text); };
  // Wraps a function in an axial RGB shading made indirect, as the gray pass expects to receive
  // it.
  auto shading_of = [&](QPDFObjectHandle function) {
    QPDFObjectHandle shading = parse(
        "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Extend [true true] >>");
    shading.replaceKey("/Function", function);
    return pdf.makeIndirectObject(shading);
  };
  const std::string exponential =
      "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";

  {
    QPDFObjectHandle self = pdf.makeIndirectObject(
        parse("<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] >>"));
    // The stitching's second function is the stitching itself, so walking /Functions comes back to
    // an object already on the path.
    self.replaceKey("/Functions", QPDFObjectHandle::newArray({parse(exponential), self}));
    engine::GrayShadings gray;
    EXPECT_FALSE(gray.shading(shading_of(self)));
    EXPECT_EQ(gray.stopped(), engine::WalkStop::kCycle);
  }
  {
    // Five distinct objects in all. Each of four levels lists the level below 64 times, so a walk
    // that follows every path would make 64^4 = 16,777,216 visits to reach the leaves. The visit
    // limit ends it first.
    QPDFObjectHandle level = pdf.makeIndirectObject(parse(exponential));
    for (int depth = 0; depth < 4; ++depth) {
      QPDFObjectHandle stitched = parse("<< /FunctionType 3 /Domain [0 1] >>");
      QPDFObjectHandle parts = QPDFObjectHandle::newArray(), bounds = QPDFObjectHandle::newArray(),
                       encode = QPDFObjectHandle::newArray();
      for (int i = 0; i < 64; ++i) {
        parts.appendItem(level);
        // 64 functions need 63 bounds (1/64 .. 63/64) and 128 encode numbers (one 0 1 pair each).
        if (i > 0) bounds.appendItem(QPDFObjectHandle::newReal(i / 64.0, 4));
        encode.appendItem(QPDFObjectHandle::newInteger(0));
        encode.appendItem(QPDFObjectHandle::newInteger(1));
      }
      stitched.replaceKey("/Functions", parts);
      stitched.replaceKey("/Bounds", bounds);
      stitched.replaceKey("/Encode", encode);
      level = pdf.makeIndirectObject(stitched);
    }
    engine::GrayShadings gray;
    EXPECT_FALSE(gray.shading(shading_of(level)));
    EXPECT_EQ(gray.stopped(), engine::WalkStop::kVisits);
  }
  {
    // The function is indirect and its own object. After graying, the shading points at a
    // one-component copy, while `shared` keeps its three-component /C1.
    QPDFObjectHandle shared = pdf.makeIndirectObject(parse(exponential));
    QPDFObjectHandle shading = shading_of(shared);
    engine::GrayShadings gray;
    EXPECT_TRUE(gray.shading(shading));
    EXPECT_EQ(shading.getKey("/ColorSpace").getName(), "/DeviceGray");
    EXPECT_EQ(shading.getKey("/Function").getKey("/C1").getArrayNItems(), 1);
    EXPECT_EQ(shared.getKey("/C1").unparse(), "[ 0 0 1 ]") << "the file's own function is kept";
    EXPECT_EQ(gray.stopped(), engine::WalkStop::kNone);
  }
}

// Rec. 601 weights. For example, pure red (255, 0, 0) gives 76.2.
double luma(Rgb c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

double mean_luma(const Raster& r, Region region) {
  double sum = 0;
  int n = 0;
  for (int y = region.y0; y < region.y1; ++y)
    for (int x = region.x0; x < region.x1; ++x, ++n) sum += luma(r.at(x, y));
  // An empty region counts as white (255) instead of dividing by zero.
  return n ? sum / n : 255;
}

// Page 1 paints a gradient whose function (object 6) is also, on page 2,
// the tint transform of a spot colour.
std::string shared_function_pdf() {
  // Object 6 serves both pages: page 1's shading function, and on page 2 the tint transform of
  // /Spot. With tint 1 it gives (0.9, 0.1, 0.1), a luma of about 86.
  const std::string font = "/Font << /F1 7 0 R >>";
  return util::pdf_file_from_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << " + font +
          " /Pattern << /P1 << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB "
          "/Coords [20 0 180 0] /Function 6 0 R >> >> >> >> /Contents 5 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << " + font +
          " /ColorSpace << /Spot [/Separation /Spot /DeviceRGB 6 0 R] >> >> /Contents 8 0 R >>",
      stream_object("",
                    "q /Pattern cs /P1 scn 20 40 160 120 re f Q BT /F1 20 Tf 70 18 Td (One) Tj ET"),
      "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0.9 0.1 0.1] /N 1 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      stream_object("", "q /Spot cs 1 sc 20 40 160 120 re f Q BT /F1 20 Tf 70 18 Td (Two) Tj ET"),
  });
}

TEST(GrayPerUse, SharedFunctionKeepsItsOtherUse) {
  testsupport::IsolatedEnv env;
  const fs::path src = env.root() / "shared.pdf", out = env.root() / "gray.pdf";
  testsupport::write_file(src, shared_function_pdf());
  config::OutputOptions o;
  o.gray = true;
  // Both pages are grayed in one run, so the two uses of object 6 pass through the same document.
  auto saved = engine::run_output_pipeline_plain(testsupport::pages(src, 2), o, out);
  ASSERT_TRUE(saved.ok()) << saved.error().text;
  EXPECT_EQ(run_command({"qpdf", "--check", out.string()}), 0);

  auto doc = engine::open_pdf_file(src);
  ASSERT_TRUE(doc.ok()) << doc.error().text;
  // Page index 1 is page 2, drawn at 200 × 200 pixels on a 200-point page: one pixel per point.
  // That matches poppler's 72 dpi raster, so one region fits both.
  auto drawn = engine::render_page_bitmap(doc.value(), 1, 200, 200);
  ASSERT_TRUE(drawn.ok()) << drawn.error().text;
  // A 10-pixel margin inside the filled rectangle, which keeps the "Two" text near the bottom out
  // of the average.
  const Region spot{30, 50, 170, 150};  // inside the spot rectangle, from the top
  const double seen = mean_luma(raster_of(drawn.value()), spot);
  const Raster output = poppler_raster(out, 2, 72, env.root());
  EXPECT_EQ(count_pixels(output, is_coloured), 0);
  // If graying the gradient had changed object 6 in place, page 2's tint transform would no longer
  // give the red it was drawn with.
  EXPECT_NEAR(mean_luma(output, spot), seen, 10) << "the spot colour is read as it was drawn";
  const Raster first = poppler_raster(out, 1, 72, env.root());
  EXPECT_EQ(count_pixels(first, is_coloured), 0) << "the gradient is gray";
  EXPECT_NE(testsupport::pdf_text(out).find("Two"), std::string::npos);
}

// What PDFium reads of each page of a file.
std::vector<std::string> pdfium_texts(const fs::path& pdf) {
  // Returns an empty list if PDFium cannot open the file, so callers that check the size then
  // fail.
  std::vector<std::string> out;
  auto doc = engine::open_pdf_file(pdf);
  if (!doc.ok()) return out;
  for (uint32_t p = 0; p < engine::page_count(doc.value()); ++p)
    out.push_back(engine::page_text(doc.value(), static_cast<int>(p)));
  return out;
}

TEST(GrayPerUse, MissingContentPartKeepsThePageText) {
  testsupport::IsolatedEnv env;
  const auto rows = self_reference_pages();
  auto row = std::find_if(rows.begin(), rows.end(),
                          [](const ConstructPage& r) { return r.name == "missing_content_part"; });
  ASSERT_NE(row, rows.end());
  const fs::path src = env.root() / "missing.pdf", out = env.root() / "gray.pdf";
  testsupport::write_file(src, row->pdf);
  config::OutputOptions o;
  o.gray = true;
  auto saved = engine::run_output_pipeline_plain(testsupport::pages(src, 1), o, out);
  ASSERT_TRUE(saved.ok()) << saved.error().text;
  const auto texts = pdfium_texts(out);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find(kConstructWord), std::string::npos) << "the page became a picture";
  std::string pages;
  // qpdf lists a page's images under "images:". Its absence shows that the page was not turned
  // into a picture.
  run_command({"qpdf", "--show-pages", "--with-images", out.string()}, &pages);
  EXPECT_EQ(pages.find("images:"), std::string::npos) << pages;
  const Raster output = poppler_raster(out, 1, 72, env.root());
  EXPECT_EQ(count_pixels(output, is_coloured), 0);
  // Pixels with red below 200 are ink rather than paper. More than 500 of them means the parts
  // that exist were drawn, not just the text.
  EXPECT_GT(count_pixels(output, [](Rgb c) { return c.r < 200; }), 500)
      << "the parts the file holds are drawn";
}

// Each self-reference row through every output mode: saved, sound for
// qpdf, with its pages and, where the mode keeps text, its word.
struct ModeRun {
  // Used only in the SCOPED_TRACE and as the output file's name.
  const char* name;
  config::OutputOptions options;
  // `merge` and `split` choose the call made in the test instead of the plain pipeline; their
  // options stay at the defaults.
  bool merge = false;
  bool split = false;
};

std::vector<ModeRun> mode_runs(const fs::path& letterhead) {
  std::vector<ModeRun> runs;
  // `set` is any callable that fills in the options of the run being added.
  auto add = [&](const char* name, auto set) {
    ModeRun r{name, {}};
    set(r.options);
    runs.push_back(std::move(r));
  };
  add("gray", [](config::OutputOptions& o) { o.gray = true; });
  add("no_background", [](config::OutputOptions& o) { o.nobg = true; });
  add("gray_no_background", [](config::OutputOptions& o) { o.gray = o.nobg = true; });
  add("two_up", [](config::OutputOptions& o) { o.nup = 2; });
  add("crop", [](config::OutputOptions& o) {
    o.crop_on = true;
    o.crop_l = o.crop_t = 2;
    o.crop_w = o.crop_h = 60;
  });
  // Captures `letterhead` by reference; it is called at once inside `add`, while the path is still
  // in scope.
  add("letterhead", [&](config::OutputOptions& o) {
    o.paper_on = true;
    o.paper = letterhead.string();
  });
  add("watermark", [](config::OutputOptions& o) { o.wm_on = true; });
  add("compress", [](config::OutputOptions& o) { o.size = 2; });
  ModeRun merge{"merge", {}};
  merge.merge = true;
  runs.push_back(merge);
  ModeRun split{"split", {}};
  split.split = true;
  runs.push_back(split);
  return runs;
}

class SelfReferenceModes : public testing::TestWithParam<size_t> {};

TEST_P(SelfReferenceModes, SaveSoundFilesInEveryMode) {
  // The parameter indexes the row list, which is rebuilt for each test.
  const ConstructPage row = self_reference_pages()[GetParam()];
  testsupport::IsolatedEnv env;
  const fs::path src = env.root() / "source.pdf", letterhead = env.root() / "paper.pdf";
  testsupport::write_file(src, row.pdf);
  testsupport::write_file(letterhead, construct_letterhead_pdf());
  const fs::path other = env.root() / "other.pdf";
  // The one-page file put first in the merge, which moves the row's page to index 1 in the result.
  write_labelled_pdf(other, "B", 1);
  // Precondition: PDFium must read the word from the source, or the text check below would prove
  // nothing.
  const bool word = pdfium_texts(src).at(0).find(kConstructWord) != std::string::npos;
  ASSERT_TRUE(word);
  int source_rc = -1;
  // qpdf's exit code for the source itself, used only to tell which warnings in an output came
  // from the source.
  testsupport::command_output({"qpdf", "--check", src.string()}, &source_rc);
  const config::PageRef ref{src, 0, 0};
  for (const ModeRun& run : mode_runs(letterhead)) {
    SCOPED_TRACE(run.name);
    const fs::path out = env.root() / (std::string(run.name) + ".pdf");
    util::Result<fs::path> saved = util::make_error("not run");
    uint32_t pages = 1;
    int page = 0;
    if (run.merge) {
      saved = engine::run_output_pipeline({config::PageRef{other, 0, 0}, ref}, run.options,
                                          engine::OutputTarget(out), {{other, "B"}, {src, "A"}});
      pages = 2;
      page = 1;
    } else if (run.split) {
      // Two parts, each the same single page. Only the last part (split_2.pdf) is checked.
      auto parts = engine::run_split_output(
          {{ref}, {ref}}, run.options,
          {engine::OutputTarget(out), engine::OutputTarget(env.root() / "split_2.pdf")}, {});
      if (parts.ok())
        saved = parts.value().back();
      else
        saved = parts.error();
    } else {
      saved = engine::run_output_pipeline_plain({ref}, run.options, engine::OutputTarget(out));
    }
    ASSERT_TRUE(saved.ok()) << saved.error().text;
    int rc = -1;
    const std::string check =
        testsupport::command_output({"qpdf", "--check", saved.value().string()}, &rc);
    // A flaw of the source (a part it names but does not hold) may stay
    // where a stage copies the file as it is; the colour stage mends it.
    EXPECT_TRUE(rc == 0 || (rc == 3 && source_rc == 3 && !run.options.gray && !run.options.nobg))
        << check;
    const auto texts = pdfium_texts(saved.value());
    ASSERT_EQ(texts.size(), pages);
    // With background removal too, grayscale takes PDFium's object rewrite,
    // after which a page drawing a form becomes a picture.
    const bool may_be_picture = run.options.gray && (row.gray_may_be_picture || run.options.nobg);
    if (!may_be_picture)
      EXPECT_NE(texts[static_cast<size_t>(page)].find(kConstructWord), std::string::npos)
          << "the text is no longer text";
  }
}

// One test per row, named by the row's name. gtest needs these names to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, SelfReferenceModes,
                         testing::Range<size_t>(0, self_reference_pages().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return self_reference_pages()[info.param].name;
                         });

}  // namespace
}  // namespace enginetest
