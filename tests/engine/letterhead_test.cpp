// Letterheads that cannot be used are refused as letterheads, by name; the
// user's document is not blamed and no path or library text shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "config/output_options.h"
#include "engine/output_pipeline.h"
#include "engine/qpdf/qpdf_runner.h"
#include "support/commands.h"
#include "support/page_refs.h"
#include "support/test_env.h"
#include "support/test_pdf_files.h"
#include "test_pdfs.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"

namespace {

namespace fs = std::filesystem;
using config::OutputOptions;

// Page object 3 of a file built by pdf_file_from_objects, where each object's number is its place
// in the list: parent 2, contents 4, font 5.
const char* kPage =
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
    "/Resources << /Font << /F1 5 0 R >> >> >>";
// Draws "Head" at 72, 700 in F1 at 24 points; the final check looks for this word to show that the
// letterhead's content was kept.
const char* kContent = "<< /Length 38 >>\nstream\nBT /F1 24 Tf 72 700 Td (Head) Tj ET\nendstream";
const char* kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

TEST(Letterhead, RefusalsNameTheLetterhead) {
  testsupport::IsolatedEnv env;
  // A nested folder with non-ASCII names, whose path must never appear in a refusal.
  const fs::path folder = env.root() / "信紙" / "深層資料夾";
  fs::create_directories(folder);
  const fs::path doc = env.root() / "文件.pdf";
  // A two-page document labelled D, used as the pages under every letterhead.
  enginetest::write_labelled_pdf(doc, "D", 2);

  // One labelled page, encrypted below with qpdf to make the password-protected letterhead.
  util::TestPdfDocument locked_doc = enginetest::labelled_pages("L", 1);
  const fs::path plain = env.root() / "plain.pdf";
  enginetest::write_pdf(plain, locked_doc);
  struct Row {
    const char* file;
    std::string bytes;
    std::string expected;
  };
  // Each row gives a letterhead file's name, its bytes and the exact refusal expected. The locked
  // row has no bytes because qpdf writes that file.
  const std::vector<Row> rows = {
      {"空白.pdf", util::write_test_pdf({}), "信紙底圖「空白.pdf」沒有任何頁面"},
      // PDFium counts the page the tree names; qpdf finds none.
      {"無頁.pdf",
       util::pdf_file_from_objects(
           {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 1 >>"}),
       "信紙底圖「無頁.pdf」沒有任何頁面"},
      {"壞.pdf", "%PDF-1.7\nnot really\n", "信紙底圖「壞.pdf」無法使用：不是完整的 PDF（錯誤 3）"},
      {"圖.gif", "GIF89a\x01\x00\x01\x00",
       "信紙底圖「圖.gif」無法使用：圖片格式不支援（請用 PNG 或 JPG）"},
      {"鎖.pdf", "", "信紙底圖「鎖.pdf」無法使用：這份 PDF 有密碼保護，請先解除"},
  };
  const fs::path out = env.root() / "out" / "出.pdf";
  fs::create_directories(out.parent_path());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const fs::path letterhead = folder / row.file;
    // qpdf --encrypt with user password "user", owner password "owner" and 256-bit keys turns the
    // plain file into the locked letterhead.
    if (std::string(row.file) == "鎖.pdf")
      ASSERT_EQ(testsupport::run_command({"qpdf", "--encrypt", "user", "owner", "256", "--",
                                          plain.string(), letterhead.string()}),
                0);
    else
      testsupport::write_file(letterhead, row.bytes);
    OutputOptions o;
    o.paper_on = true;
    o.paper = letterhead.string();
    auto r = engine::run_output_pipeline_plain(testsupport::pages(doc, 2), o, out);
    ASSERT_FALSE(r.ok());
    const std::string& text = r.error().text;
    EXPECT_EQ(text, row.expected);
    // The refusal names the file only, never its folder, nor any library text such as
    // vector::_M_range_check.
    EXPECT_EQ(text.find(folder.string()), std::string::npos) << text;
    EXPECT_EQ(text.find("_M_"), std::string::npos) << text;
  }

  // A letterhead whose page tree loops, and one whose resources are a
  // stream (qpdf copies neither as it stands), are used as PDFium reads them.
  const std::vector<std::pair<const char*, std::string>> usable = {
      {"迴圈.pdf", util::pdf_file_from_objects({"<< /Type /Catalog /Pages 2 0 R >>",
                                                "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 1 >>",
                                                kPage, kContent, kFont})},
      {"資源.pdf",
       util::pdf_file_from_objects(
           {"<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources 6 0 R >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>", kContent,
            kFont, "<< /Font << /F1 5 0 R >> /Length 1 >>\nstream\nx\nendstream"})},
  };
  // Each usable letterhead must give a file that passes qpdf --check and still holds the
  // document's page D2.
  for (const auto& [file, bytes] : usable) {
    SCOPED_TRACE(file);
    const fs::path letterhead = folder / file;
    testsupport::write_file(letterhead, bytes);
    OutputOptions o;
    o.paper_on = true;
    o.paper = letterhead.string();
    auto r = engine::run_output_pipeline_plain(testsupport::pages(doc, 2), o, out);
    ASSERT_TRUE(r.ok()) << r.error().text;
    std::string text;
    testsupport::run_command({"pdftotext", out.string(), "-"}, &text);
    EXPECT_NE(text.find("D2"), std::string::npos) << text;
    std::string check;
    EXPECT_EQ(testsupport::run_command({"qpdf", "--check", out.string()}, &check), 0) << check;
  }
  // The looping one's text shows under the pages (poppler reads no text
  // through resources that are a stream).
  std::string text;
  // Runs again with the looping letterhead, because the last pass of the loop left the output made
  // with the stream-resources one.
  OutputOptions o;
  o.paper_on = true;
  o.paper = (folder / "迴圈.pdf").string();
  ASSERT_TRUE(engine::run_output_pipeline_plain(testsupport::pages(doc, 2), o, out).ok());
  testsupport::run_command({"pdftotext", out.string(), "-"}, &text);
  EXPECT_NE(text.find("Head"), std::string::npos) << text;
}

// Text from inside the C++ library becomes a fixed generic message. An ordinary qpdf message keeps
// its text, without the "qpdf: " prefix and the newline, after a fixed lead-in.
TEST(QpdfFailureText, LibraryTextsStayInTheLog) {
  EXPECT_EQ(engine::qpdf_failure_text("qpdf: vector::_M_range_check: __n (which is 0) >= "
                                      "this->size() (which is 0)\n"),
            "PDF 處理失敗：檔案內容無法處理");
  EXPECT_EQ(engine::qpdf_failure_text("qpdf: a.pdf: not a PDF file\n"),
            "PDF 處理失敗：a.pdf: not a PDF file");
}

}  // namespace
