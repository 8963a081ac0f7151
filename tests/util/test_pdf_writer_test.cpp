#include "util/test_pdf_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/commands.h"
#include "support/test_env.h"

namespace util {
namespace {

namespace fs = std::filesystem;

// Independent readers must take the files as they are, with no repair.
TEST(TestPdfWriter, QpdfAndPopplerReadEveryFeature) {
  testsupport::TempDir dir;
  TestPdfDocument doc = numbered_test_pages(2, 300, 400);
  doc.title = "Fixture 測試 (1)";
  doc.outline = {{"First", 0}, {"第二", 1}};
  doc.pages[0].rotate = 270;
  doc.pages[0].crop_box = std::array<float, 4>{10, 10, 290, 390};
  doc.pages[1].rects.push_back({10, 10, 50, 50, 1, 0, 0});
  doc.pages[1].annotations.push_back({100, 100, 30, 30});
  TestPdfImage im;
  im.width = 2;
  im.height = 2;
  im.rgb.assign(12, 200);
  im.alpha = {0, 255, 255, 0};
  im.w = im.h = 20;
  doc.pages[1].images.push_back(im);
  im.alpha.clear();
  doc.pages[1].images.push_back(im);
  TestPdfPage inherited;
  inherited.own_media_box = false;
  inherited.width = 500;
  inherited.height = 250;
  doc.pages.push_back(inherited);
  const fs::path file = dir.path() / "fixture.pdf";
  testsupport::write_file(file, write_test_pdf(doc));

  std::string check;
  EXPECT_EQ(testsupport::run_command({"qpdf", "--check", file.string()}, &check), 0) << check;
  EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;

  std::string info;
  ASSERT_EQ(testsupport::run_command({"pdfinfo", "-f", "1", "-l", "3", file.string()}, &info), 0);
  EXPECT_NE(info.find("Title:           Fixture 測試 (1)"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           3"), std::string::npos);
  EXPECT_TRUE(std::regex_search(info, std::regex("Page +1 rot: +270")));
  EXPECT_TRUE(std::regex_search(info, std::regex("Page +3 size: +500 x 250")));

  std::string text;
  ASSERT_EQ(
      testsupport::run_command({"pdftotext", "-f", "2", "-l", "2", file.string(), "-"}, &text), 0);
  EXPECT_NE(text.find("Page 2"), std::string::npos);

  std::string outline;
  ASSERT_EQ(testsupport::run_command({"qpdf", "--json=2", "--json-key=outlines", file.string()},
                                     &outline),
            0);
  EXPECT_NE(outline.find("\"title\": \"第二\""), std::string::npos) << outline;
  EXPECT_NE(outline.find("\"destpageposfrom1\": 2"), std::string::npos) << outline;

  std::string images;
  ASSERT_EQ(testsupport::run_command({"pdfimages", "-list", file.string()}, &images), 0);
  EXPECT_NE(images.find("smask"), std::string::npos) << images;
}

// The damaged forms: a sound cross-reference stream reads as is; a broken
// startxref or attachments encrypted with an unknown password make qpdf give
// up, each for its own reason.
TEST(TestPdfWriter, CrossReferenceStreamAndDamagedForms) {
  testsupport::TempDir dir;
  struct Row {
    const char* name;
    bool xref_stream, broken, encrypted;
    int qpdf_rc;
    const char* says;
  };
  const Row rows[] = {
      {"xref stream", true, false, false, 0, "No syntax or stream encoding errors"},
      {"xref table, startxref off", false, true, false, 3, "Attempting to reconstruct"},
      {"xref stream, startxref off", true, true, false, 2, "unable to find trailer dictionary"},
      {"encrypted attachment", false, false, true, 2, "invalid password"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestPdfDocument doc = numbered_test_pages(2);
    doc.xref_stream = row.xref_stream;
    doc.broken_startxref = row.broken;
    doc.encrypted_attachments = row.encrypted;
    doc.attachments.push_back({"note.txt", "attached text"});
    const fs::path file = dir.path() / "damaged.pdf";
    testsupport::write_file(file, write_test_pdf(doc));
    std::string out;
    EXPECT_EQ(
        testsupport::run_command({"sh", "-c", "qpdf --check \"$0\" 2>&1", file.string()}, &out),
        row.qpdf_rc)
        << out;
    EXPECT_NE(out.find(row.says), std::string::npos) << out;
  }
}

TEST(TestPdfWriter, NumbersHaveNoExponentAndTextIsEscaped) {
  TestPdfDocument doc;
  TestPdfPage page;
  page.width = 1e-7f;
  page.texts.push_back({72, 72, 12, "a(b)c\\d\xe6\xb8\xac"});
  doc.pages.push_back(page);
  const std::string pdf = write_test_pdf(doc);
  EXPECT_EQ(pdf.find("e-"), std::string::npos);
  EXPECT_NE(pdf.find("(a\\(b\\)c\\\\d???) Tj"), std::string::npos);
}

}  // namespace
}  // namespace util
