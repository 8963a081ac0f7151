// A crop alone goes into the file as an update of the page dictionaries.
// Files with slips that other programs leave come out as the window shows
// them, readable by other readers: through the update where qpdf and PDFium
// read the same pages, by PDFium's whole rewrite where they do not.
#include "engine/updates/crop_update.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/output_options.h"
#include "engine/document_ops.h"
#include "engine/output_pipeline.h"
#include "engine/pipeline_plan.h"
#include "support/awkward_pdfs.h"
#include "support/commands.h"
#include "support/page_refs.h"
#include "support/pdf_updates.h"
#include "support/test_env.h"
#include "support/test_pdf_files.h"
#include "test_pdfs.h"

namespace {

namespace fs = std::filesystem;
using testsupport::one_page_pdf;
using testsupport::read_file;
using testsupport::run_command;
using testsupport::with_update;

// Pixels of the fixtures' blue square on page 1 as PDFium draws it, one
// pixel per point; -1 when the file does not open.
int blue_pixels(const fs::path& pdf) {
  auto doc = engine::open_pdf_file(pdf);
  if (!doc) return -1;
  const engine::PageSize size = engine::page_size(doc.value(), 0);
  auto bitmap = engine::render_page_bitmap(doc.value(), 0, static_cast<int32_t>(size.width),
                                           static_cast<int32_t>(size.height));
  if (!bitmap) return -1;
  int blue = 0;
  for (size_t i = 0; i + 3 < bitmap->pixels.size(); i += 4) {
    const uint8_t* p = &bitmap->pixels[i];
    if (p[0] > 200 && p[1] < 60 && p[2] < 60) ++blue;
  }
  return blue;
}

// qpdf --check's whole report; its exit code in `code`.
std::string qpdf_check(const fs::path& pdf, int& code) {
  std::string report;
  code = run_command({"sh", "-c", "qpdf --check \"$0\" 2>&1", pdf.string()}, &report);
  return report;
}

// "[0 0 612 792]" written as "[0 792 612 0]": the same box to readers.
std::string upside_down(std::string pdf) {
  const std::string box = "/MediaBox [0 0 612 792]";
  pdf.replace(pdf.find(box), box.size(), "/MediaBox [0 792 612 0]");
  return pdf;
}

// The page count as poppler and as MuPDF read the file.
int pdfinfo_pages(const fs::path& pdf) {
  std::string out;
  run_command({"pdfinfo", pdf.string()}, &out);
  const size_t at = out.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 6);
}

int mutool_pages(const fs::path& pdf) {
  std::string out;
  run_command({"mutool", "show", pdf.string(), "pages"}, &out);
  int pages = 0;
  for (size_t at = out.find("page "); at != std::string::npos; at = out.find("page ", at + 5))
    ++pages;
  return pages;
}

config::OutputOptions crop_top_left() {
  config::OutputOptions o;
  o.crop_on = true;
  o.crop_w = 120, o.crop_h = 120;  // 340.16 points square at the top left
  return o;
}

class CropUpdate : public testing::Test {
 protected:
  void TearDown() override {
    const fs::path work = env_.data() / "work";
    EXPECT_TRUE(!fs::exists(work) || fs::is_empty(work)) << "files left in work";
  }
  testsupport::IsolatedEnv env_;
};

TEST_F(CropUpdate, AwkwardFilesComeOutAsTheWindowShowsThem) {
  const std::string plain = one_page_pdf("Kept");
  const std::string deep(120000, '[');
  struct Row {
    std::string name;
    std::string pdf;
    bool update;  // the crop goes in as an update, else PDFium rewrites the file
  };
  std::vector<Row> rows = {
      {"name /F#201, line width 0.00001", one_page_pdf("Kept", "/F#201", "0.00001"), true},
      {"name /F#28x#29", one_page_pdf("Kept", "/F#28x#29"), true},
      {"name /F#E9", one_page_pdf("Kept", "/F#E9"), true},
      {"content stream deleted by the last update",
       with_update(plain, "0 1\n0000000000 65535 f \n4 1\n0000000000 00001 f \n",
                   "<< /Size 6 /Root 1 0 R /Prev PREV >>"),
       false},
      {"last trailer without a dictionary", with_update(plain, "0 1\n0000000000 65535 f \n", ""),
       false},
      {"media box written upside down", upside_down(plain), true},
      {"page count naming a stream whose length names itself",
       testsupport::looping_count_pdf("Kept"), false},
      {"last trailer nesting 120,000 arrays",
       with_update(
           plain, "0 1\n0000000000 65535 f \n",
           "<< /Size 6 /Root 1 0 R /Prev PREV /X " + deep + std::string(deep.size(), ']') + " >>"),
       false},
      // Objects no page leads to, added by an update beside an object stream.
      {"an object nothing draws, sound",
       testsupport::with_packed_update(plain, {{20, "(twenty)"}}, {{21, "<< /Sound [1 2] >>"}}),
       true},
      {"an object nothing draws, damaged",
       testsupport::with_packed_update(plain, {{20, "(twenty)"}}, {{21, "<< /Broken [1 2 >>"}}),
       false},
  };
  // The escaped names again with every page dictionary in an object stream.
  for (size_t i = 0; i < 3; ++i) {
    const fs::path in = env_.root() / "in.pdf", packed = env_.root() / "packed.pdf";
    testsupport::write_file(in, rows[i].pdf);
    ASSERT_EQ(run_command({"qpdf", in.string(), "--object-streams=generate", packed.string()}), 0);
    rows.push_back({rows[i].name + ", in an object stream", read_file(packed), true});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path src = env_.root() / "src.pdf", out = env_.root() / "out.pdf";
    testsupport::write_file(src, row.pdf);
    const int shown = blue_pixels(src);
    ASSERT_GT(shown, 9000) << "PDFium does not show the page";
    fs::remove(out);
    auto r = engine::run_output_pipeline_plain(testsupport::pages(src, 1), crop_top_left(), out);
    ASSERT_TRUE(r.ok()) << r.error().text;
    const std::string written = read_file(out);
    EXPECT_EQ(written.compare(0, row.pdf.size(), row.pdf) == 0, row.update);
    int code = -1;
    const std::string report = qpdf_check(out, code);
    EXPECT_EQ(code, 0) << report;
    EXPECT_EQ(report.find("WARNING"), std::string::npos) << report;
    EXPECT_NE(testsupport::pdf_text(out).find("Kept"), std::string::npos);
    EXPECT_NEAR(blue_pixels(out), shown, shown / 50);
    auto doc = engine::open_pdf_file(out);
    ASSERT_TRUE(doc.ok());
    EXPECT_NEAR(engine::page_size(doc.value(), 0).width, 340.16, 0.01);
    EXPECT_EQ(pdfinfo_pages(out), 1);
    EXPECT_EQ(mutool_pages(out), 1);
  }
}

// The update is written only where PDFium shows the pages qpdf read: the
// same number, each of the same size and turn. Otherwise the file stays as
// it was and the crop takes PDFium's road.
TEST_F(CropUpdate, PagesShownOtherwiseLeaveTheFileAlone) {
  const fs::path src = env_.root() / "src.pdf";
  const std::string original = one_page_pdf("Kept", "/F#201");
  const engine::PageBox box{0, 452, 340, 792};
  struct Row {
    const char* name;
    std::vector<engine::ShownPage> shown;
    bool written;
  };
  const Row rows[] = {
      {"as qpdf reads it", {{612, 792, 0}}, true},
      {"another page count", {{612, 792, 0}, {612, 792, 0}}, false},
      {"another size", {{595, 842, 0}}, false},
      {"another turn", {{792, 612, 1}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::write_file(src, original);
    auto pages = engine::read_page_dictionaries(src);
    ASSERT_TRUE(pages.has_value());
    std::vector<std::optional<engine::PageBox>> boxes(row.shown.size(), box);
    auto r = engine::crop_by_update(src, *pages, row.shown, boxes);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r.value(), row.written);
    EXPECT_EQ(read_file(src) != original, row.written);
  }
}

}  // namespace
