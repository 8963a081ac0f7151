// The PDFium stages (crop, grayscale, background removal) no longer cost
// the input's object streams: the output stays within the input's size
// plus 1 KB per page, and qpdf reads it clean.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "config/output_options.h"
#include "engine/output_pipeline.h"
#include "support/commands.h"
#include "support/page_refs.h"
#include "support/test_env.h"
#include "support/test_pdf_files.h"
#include "test_pdfs.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"

namespace {

namespace fs = std::filesystem;
using testsupport::run_command;

TEST(OutputSize, PdfiumStagesKeepObjectStreams) {
  testsupport::IsolatedEnv env;
  const fs::path plain = env.root() / "plain.pdf", src = env.root() / "src.pdf";
  util::TestPdfDocument doc = enginetest::labelled_pages("P", 40);
  // Every one of the 40 pages gets a filled rectangle, so each page has drawn content for the
  // crop, gray and background stages to work on.
  for (auto& page : doc.pages) page.rects.push_back({50, 50, 100, 40, 0.9f, 0.2f, 0.1f});
  enginetest::write_pdf(plain, doc);
  // qpdf packs the plain file's objects into object streams; the size limit and the xref check are
  // measured against this packed copy.
  ASSERT_EQ(run_command({"qpdf", plain.string(), "--object-streams=generate", src.string()}), 0);
  // 40 pages at 1 KB each: a 30000-byte source, for example, allows at most 30000 + 40960 = 70960
  // bytes of output.
  const uint64_t limit = fs::file_size(src) + 40 * 1024;

  struct Row {
    const char* name;
    config::OutputOptions options;
  };
  config::OutputOptions crop, gray, nobg;
  crop.crop_on = true, crop.crop_l = 5, crop.crop_t = 5, crop.crop_w = 150, crop.crop_h = 200;
  gray.gray = true;
  nobg.nobg = true;
  // Each option set runs on its own, so a size or xref failure points at one stage; SCOPED_TRACE
  // puts the row's name on every failure.
  for (const Row& row : {Row{"crop", crop}, Row{"gray", gray}, Row{"background", nobg}}) {
    SCOPED_TRACE(row.name);
    const fs::path out = env.root() / (std::string(row.name) + ".pdf");
    auto r = engine::run_output_pipeline_plain(testsupport::pages(src, 40), row.options, out);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_LE(fs::file_size(out), limit);
    EXPECT_EQ(run_command({"qpdf", "--check", out.string()}), 0);
    std::string xref;
    run_command({"qpdf", "--show-xref", out.string()}, &xref);
    // qpdf's --show-xref marks objects stored inside an object stream as "compressed", so if that
    // word is missing the output has no object streams.
    EXPECT_NE(xref.find("compressed"), std::string::npos) << "no object streams";
  }
}

}  // namespace
