// Pages go onto sheets after their annotations are flattened, a rewrite of
// the whole file; a document whose only annotations are links without an
// appearance skips it, and anything the walk cannot read keeps it. The
// file is read as its cross-reference data lists it.
#include "engine/guards/annotation_survey.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/output_options.h"
#include "config/shared_types.h"
#include "engine/output_pipeline.h"
#include "raster_checks.h"
#include "support/commands.h"
#include "support/pdf_updates.h"
#include "support/stream_object.h"
#include "support/test_env.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"

namespace {

namespace fs = std::filesystem;

// Numbered object bodies and a trailer naming object 1 as the catalog.
std::string file_of(const std::map<int, std::string>& objects) {
  std::string out = "%PDF-1.7\n";
  for (const auto& [n, body] : objects) out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  return out + "trailer\n<< /Root 1 0 R /Size 20 >>\n%%EOF\n";
}

// A catalog, a page tree of two pages (the second one level down) and the
// given /Annots entries of those pages, plus extra objects.
std::string two_pages(const std::string& first_annots, const std::string& second_annots,
                      std::map<int, std::string> extra = {}) {
  extra[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  extra[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
  extra[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " + first_annots + " >>";
  extra[4] = "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 1 >>";
  extra[5] = "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 200 200] " + second_annots + " >>";
  return file_of(extra);
}

const std::string kLink = "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [3 0 R /Fit] >>";
const std::string kRed = "1 0 0 rg 0 0 60 60 re f";
const std::string kRedAppearance =
    testsupport::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 60 60]", kRed);
const std::string kStamp =
    "<< /Type /Annot /Subtype /Stamp /F 4 /Rect [50 50 110 110] /AP << /N 11 0 R >> >>";

// Numbered object bodies (gaps become null objects) with a correct table.
std::string listed_file(const std::map<int, std::string>& objects) {
  std::vector<std::string> bodies(objects.rbegin()->first, "null");
  for (const auto& [n, body] : objects) bodies[n - 1] = body;
  return util::pdf_file_from_objects(bodies);
}

// Three A4 pages (objects 3, 4, 5) with a link each and black text; then an
// update in an object stream that gives page 3 a red stamp (object 10) with
// an appearance (11).
std::string stamp_added_by_update() {
  const std::string text = "BT /F1 24 Tf 72 700 Td (Page) Tj ET";
  const std::string page =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 6 0 R "
      "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> ";
  const std::string base = listed_file({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
      {3, page + "/Annots [" + kLink + "] >>"},
      {4, page + "/Annots [" + kLink + "] >>"},
      {5, page + "/Annots [" + kLink + "] >>"},
      {6, testsupport::stream_object(text)},
  });
  return testsupport::with_packed_update(
      base, {{5, page + "/Annots [" + kLink + " 10 0 R] >>"}, {10, kStamp}},
      {{11, kRedAppearance}});
}

// One page whose stamp (object 5) is drawn; after it, an attached PDF
// written uncompressed, its stream's /Length an object of its own, which
// holds a stream and after it its own object 5, a link.
std::string page_behind_an_attachment() {
  const std::string inner = listed_file({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
       "/Annots [5 0 R] >>"},
      {4, "<< /Length 0 >>\nstream\n\nendstream"},
      {5, kLink},
  });
  return listed_file({
      {1,
       "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(inner.pdf) 7 0 R] "
       ">> >> >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [5 0 R] >>"},
      {5, kStamp},
      {7, "<< /Type /Filespec /F (inner.pdf) /EF << /F 8 0 R >> >>"},
      {8, "<< /Type /EmbeddedFile /Length 9 0 R >>\nstream\n" + inner + "\nendstream"},
      {9, std::to_string(inner.size())},
      {11, kRedAppearance},
  });
}

TEST(AnnotationSurvey, OnlyLinksWithoutAnAppearanceSkipTheFlattening) {
  const struct {
    const char* name;
    std::string file;
    bool flatten;
  } rows[] = {
      {"no annotations", two_pages("", ""), false},
      {"links only, direct and by reference",
       two_pages("/Annots [" + kLink + "]", "/Annots 10 0 R", {{10, "[11 0 R]"}, {11, kLink}}),
       false},
      {"a missing annotation reads as null", two_pages("/Annots [12 0 R]", ""), false},
      {"a link both pages list", two_pages("/Annots [11 0 R]", "/Annots [11 0 R]", {{11, kLink}}),
       false},
      {"a page listed as an annotation", two_pages("", "/Annots [3 0 R]"), true},
      {"a link whose appearance is an object of its own",
       two_pages(
           "", "/Annots [11 0 R]",
           {{11, "<< /Subtype /Link /Rect [0 0 1 1] /AP 12 0 R >>"}, {12, "<< /N 13 0 R >>"}}),
       true},
      {"a link whose appearance is missing",
       two_pages("", "/Annots [11 0 R]", {{11, "<< /Subtype /Link /Rect [0 0 1 1] /AP 12 0 R >>"}}),
       false},
      {"a link with an appearance",
       two_pages("", "/Annots [11 0 R]",
                 {{11, "<< /Subtype /Link /Rect [0 0 1 1] /AP << /N 12 0 R >> >>"}}),
       true},
      {"a comment on the second page",
       two_pages("/Annots [" + kLink + "]", "/Annots [<< /Subtype /Text /Rect [0 0 1 1] >>]"),
       true},
      {"a form field", two_pages("", "/Annots [<< /Subtype /Widget /FT /Tx >>]"), true},
      {"a page tree that loops",
       file_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                {2, "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"}}),
       true},
      {"a kid that is no dictionary",
       file_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                {3, "(broken)"}}),
       true},
      {"no catalog", "%PDF-1.7\n1 0 obj\n<< >>\nendobj\n%%EOF\n", true},
      {"a stamp added by an update in an object stream", stamp_added_by_update(), true},
      {"a page behind an attached PDF", page_behind_an_attachment(), true},
      {"not a PDF", "%PDF-1.7\nnothing", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(engine::has_annotations_to_flatten_in(row.file), row.flatten);
  }
  // The budget counts tree nodes and annotations.
  EXPECT_TRUE(engine::has_annotations_to_flatten_in(two_pages("/Annots [" + kLink + "]", ""), 3));
  EXPECT_FALSE(engine::has_annotations_to_flatten_in(two_pages("/Annots [" + kLink + "]", ""), 5));
}

// A long document of links is read in one pass: what the last page's
// link names is still read as the file says.
TEST(AnnotationSurvey, TheLastOfManyLinksIsReadAsTheFileSays) {
  const int pages = 1500;
  for (const std::string& last : {std::string("/Dest [3 0 R /Fit]"), std::string("/AP 1 0 R")}) {
    SCOPED_TRACE(last);
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int p = 0; p < pages; ++p) {
      const int page = static_cast<int>(objects.size()) + 1;
      const std::string link = "<< /Subtype /Link /Rect [0 0 10 10] " +
                               (p + 1 == pages ? last : std::string("/Dest [3 0 R /Fit]")) + " >>";
      objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [" +
                        std::to_string(page + 1) + " 0 R " + std::to_string(page + 2) + " 0 R] >>");
      objects.push_back(kLink);
      objects.push_back(link);
      kids += std::to_string(page) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    // An appearance named by reference, here the catalog: a dictionary.
    EXPECT_EQ(engine::has_annotations_to_flatten_in(util::pdf_file_from_objects(objects)),
              last != "/Dest [3 0 R /Fit]");
  }
}

// Sheets of two pages keep every drawn annotation: poppler counts the red
// of the stamps on the 2-up output against the file itself.
TEST(AnnotationSurvey, TwoUpKeepsStampsTheSurveyMustSee) {
  testsupport::IsolatedEnv env;
  const struct {
    const char* name;
    std::string file;
    int pages;
  } rows[] = {
      {"added by an update", stamp_added_by_update(), 3},
      {"behind an attachment", page_behind_an_attachment(), 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path in = env.root() / "in.pdf", out = env.root() / "out.pdf";
    testsupport::write_file(in, row.file);
    ASSERT_EQ(testsupport::run_command({"qpdf", "--check", in.string()}), 0);
    const auto red_of = [&](const fs::path& pdf, int pages) {
      int red = 0;
      for (int p = 1; p <= pages; ++p)
        red += enginetest::count_pixels(enginetest::poppler_raster(pdf, p, 50, env.root()),
                                        enginetest::is_reddish);
      return red;
    };
    const int one_up = red_of(in, row.pages);
    ASSERT_GT(one_up, 900);
    config::OutputOptions o;
    o.nup = 2;
    std::vector<config::PageRef> refs;
    for (int p = 0; p < row.pages; ++p) refs.push_back({in, static_cast<uint32_t>(p), 0});
    auto r = engine::run_output_pipeline_plain(refs, o, out);
    ASSERT_TRUE(r.ok()) << r.error().text;
    // A page on half a sheet keeps half its area.
    EXPECT_GT(red_of(out, (row.pages + 1) / 2), one_up * 4 / 10);
  }
}

// qpdf puts the pages and their links into object streams.
TEST(AnnotationSurvey, LinksInsideObjectStreamsAreRead) {
  testsupport::TempDir dir;
  const fs::path plain = dir.path() / "plain.pdf", packed = dir.path() / "packed.pdf";
  testsupport::write_file(plain, two_pages("/Annots [11 0 R]", "", {{11, kLink}}));
  const int rc = testsupport::run_command(
      {"qpdf", plain.string(), "--object-streams=generate", packed.string()});
  ASSERT_TRUE(rc == 0 || rc == 3) << rc;  // 3: the missing table was rebuilt
  const std::string bytes = testsupport::read_file(packed);
  ASSERT_NE(bytes.find("/ObjStm"), std::string::npos);
  EXPECT_FALSE(engine::has_annotations_to_flatten(packed));
  // Reading one object of a stream makes qpdf parse all the stream lists
  // (here the six objects): the budget counts them.
  EXPECT_FALSE(engine::has_annotations_to_flatten(packed, 6));
  EXPECT_TRUE(engine::has_annotations_to_flatten(packed, 5));
}

// The walk on a thread of its own, as the 2-up output runs it beside
// PDFium: the same answers, given before qpdf's objects are freed; one
// nobody asks still ends before it is destroyed.
TEST(AnnotationSurvey, RunOnItsOwnThreadAnswersAsTheWalk) {
  testsupport::TempDir dir;
  const fs::path plain = dir.path() / "plain.pdf", packed = dir.path() / "packed.pdf",
                 stamped = dir.path() / "stamped.pdf";
  testsupport::write_file(plain, two_pages("/Annots [11 0 R]", "", {{11, kLink}}));
  const int rc = testsupport::run_command(
      {"qpdf", plain.string(), "--object-streams=generate", packed.string()});
  ASSERT_TRUE(rc == 0 || rc == 3) << rc;
  testsupport::write_file(stamped, stamp_added_by_update());
  const struct {
    fs::path file;
    bool flatten;
  } rows[] = {{packed, false}, {stamped, true}, {dir.path() / "missing.pdf", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file.filename().string());
    engine::AnnotationSurveyRun run(row.file);
    EXPECT_EQ(run.answer(), row.flatten);
    EXPECT_EQ(run.found_already(), row.flatten);
    engine::AnnotationSurveyRun unasked(row.file);
  }
}

}  // namespace
