// Pages on sheets keep what the window shows of them where qpdf reads a
// page otherwise: a content stream the last update freed (PDFium still
// draws it) is not lost when qpdf flattens a stamp before the sheets; and
// the check that tells a file qpdf wrote without a page's content.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/output_options.h"
#include "engine/guards/pages_kept.h"
#include "engine/output_pipeline.h"
#include "raster_checks.h"
#include "support/awkward_pdfs.h"
#include "support/page_refs.h"
#include "support/stream_object.h"
#include "support/test_env.h"
#include "support/test_pdf_files.h"
#include "util/test_pdf_writer.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

using testsupport::stream_object;

// Two pages of text; page 2 carries a green square stamp that needs
// flattening. `page_one` is page 1's content.
std::vector<std::string> stamped_pages(const std::string& page_one) {
  const std::string font =
      "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 "
      "/BaseFont /Helvetica >> >> >>";
  return {"<< /Type /Catalog /Pages 2 0 R >>",
          "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] " + font + " /Contents 4 0 R >>",
          stream_object("", page_one),
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] " + font +
              " /Contents 6 0 R /Annots [7 0 R] >>",
          stream_object("", "BT /F1 24 Tf 20 250 Td (Second) Tj ET"),
          "<< /Type /Annot /Subtype /Square /Rect [150 20 250 120] /C [0 1 0] /F 4 "
          "/AP << /N 8 0 R >> >>",
          stream_object("/Type /XObject /Subtype /Form /BBox [0 0 100 100]",
                        "0 1 0 rg 0 0 100 100 re f")};
}

const std::string kFirst = "BT /F1 24 Tf 20 250 Td (First) Tj ET";

TEST(SheetsKeepPages, FreedContentStaysOnTheSheet) {
  testsupport::IsolatedEnv env;
  // The last update frees page 1's content; PDFium still reads it.
  const std::string pdf = testsupport::with_update(
      util::pdf_file_from_objects(stamped_pages(kFirst)), "4 1\n0000000000 00001 f \n",
      "<< /Size 9 /Root 1 0 R /Prev PREV >>");
  const fs::path in = env.root() / "freed.pdf", out = env.root() / "sheets.pdf";
  testsupport::write_file(in, pdf);
  config::OutputOptions o;
  o.nup = 2;
  auto saved = run_output_pipeline_plain(testsupport::pages(in, 2), o, out);
  ASSERT_TRUE(saved) << saved.error().text;
  const std::string text = testsupport::pdf_text(out);
  EXPECT_NE(text.find("First"), std::string::npos) << text;
  EXPECT_NE(text.find("Second"), std::string::npos) << text;
  // The stamp is flattened onto the sheet.
  const enginetest::Raster r = enginetest::poppler_raster(out, 1, 36, env.root());
  EXPECT_GT(enginetest::count_pixels(
                r, [](enginetest::Rgb c) { return c.g > 200 && c.r < 80 && c.b < 80; }),
            20);
}

TEST(SheetsKeepPages, ContentMissingFromAWrittenFileIsSeen) {
  testsupport::IsolatedEnv env;
  const fs::path source = env.root() / "source.pdf";
  testsupport::write_file(source, util::pdf_file_from_objects(stamped_pages(kFirst)));
  struct Case {
    const char* name;
    std::string written;
    bool kept;
  } cases[] = {
      {"the same file", util::pdf_file_from_objects(stamped_pages(kFirst)), true},
      {"more on page 1", util::pdf_file_from_objects(stamped_pages(kFirst + " 0 0 5 5 re f")),
       true},
      {"page 1 empty", util::pdf_file_from_objects(stamped_pages("")), false},
      {"a page fewer", testsupport::one_page_pdf("First"), false},
      {"not a PDF", "not a PDF", false},
  };
  for (const Case& c : cases) {
    const fs::path written = env.root() / "written.pdf";
    testsupport::write_file(written, c.written);
    EXPECT_EQ(pdfium_pages_kept(source, written), c.kept) << c.name;
  }
}

}  // namespace
}  // namespace engine
