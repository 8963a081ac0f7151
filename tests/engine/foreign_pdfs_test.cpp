// PDFs written by other programs, damaged ones included, through the
// output pipeline: whatever a plain save accepts, several pages per sheet,
// a watermark and page numbers accept as well, and what the user is told
// never carries qpdf's warnings or the run's working-file names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "config/output_options.h"
#include "config/shared_types.h"
#include "engine/document_ops.h"
#include "engine/output_pipeline.h"
#include "engine/pipeline_messages.h"
#include "engine/qpdf/qpdf_runner.h"
#include "support/commands.h"
#include "support/page_refs.h"
#include "support/test_env.h"
#include "support/test_pdf_files.h"
#include "test_pdfs.h"
#include "util/data_folder.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"

namespace {

namespace fs = std::filesystem;
using config::OutputOptions;
using config::PageRef;

int qpdf_check(const fs::path& pdf, std::string* out) {
  return testsupport::run_command({"sh", "-c", "qpdf --check \"$0\" 2>&1", pdf.string()}, out);
}

int pdfinfo_pages(const fs::path& pdf) {
  std::string info;
  if (testsupport::run_command({"pdfinfo", pdf.string()}, &info) != 0) return -1;
  auto at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// Pixels of the annotations' red on a page, as PDFium renders it.
int red_pixels(const fs::path& pdf, int page) {
  auto doc = engine::open_pdf_file(pdf);
  if (!doc) return -1;
  auto bitmap = engine::render_page_bitmap(doc.value(), page, 200, 200);
  if (!bitmap) return -1;
  int red = 0;
  for (size_t i = 0; i + 3 < bitmap->pixels.size(); i += 4) {
    const uint8_t* p = &bitmap->pixels[i];
    if (p[2] > 200 && p[1] < 60 && p[0] < 60) ++red;
  }
  return red;
}

class ForeignPdfs : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(env_.root() / "out"); }
  void TearDown() override {
    fs::path work = env_.data() / "work";
    EXPECT_TRUE(!fs::exists(work) || fs::is_empty(work)) << "files left in work";
  }
  std::vector<PageRef> pages_of(const fs::path& f, int n) {
    return testsupport::pages(f, static_cast<uint64_t>(n));
  }
  fs::path out() const { return env_.root() / "out" / "出.pdf"; }

  testsupport::IsolatedEnv env_;
};

OutputOptions two_up() {
  OutputOptions o;
  o.nup = 2;
  return o;
}

OutputOptions stamped(uint8_t nup) {
  OutputOptions o;
  o.nup = nup;
  o.wm_on = true;
  o.wm_text = "DRAFT";
  o.num_on = true;
  return o;
}

TEST_F(ForeignPdfs, PageWithoutVisibleAreaGoesOnSheetsAtItsMediaSize) {
  util::TestPdfDocument doc = enginetest::labelled_pages("Z", 3);
  doc.pages[1].crop_box = std::array<float, 4>{700, 900, 800, 1000};  // beyond the media box
  doc.pages[2].crop_box = std::array<float, 4>{100, 100, 100, 400};   // no width
  const fs::path src = env_.root() / "empty-crop.pdf";
  enginetest::write_pdf(src, doc);
  for (const OutputOptions& o : {two_up(), stamped(2), stamped(4), stamped(0)}) {
    SCOPED_TRACE("nup " + std::to_string(o.nup) + (o.wm_on ? " + stamps" : ""));
    auto r = engine::run_output_pipeline_plain(pages_of(src, 3), o, out());
    ASSERT_TRUE(r.ok()) << r.error().text;
    std::string check;
    EXPECT_EQ(qpdf_check(out(), &check), 0) << check;
    EXPECT_EQ(pdfinfo_pages(out()), o.nup == 2 ? 2 : 1 + (o.nup == 0 ? 2 : 0));
    // No scale beyond reason reaches the sheets' content.
    std::string content;
    testsupport::run_command({"qpdf", "--qdf", "--object-streams=disable", out().string(), "-"},
                             &content);
    EXPECT_EQ(content.find("e+"), std::string::npos);
    EXPECT_EQ(content.find("340282"), std::string::npos);
  }

  // With the media box empty as well nothing is left to show: the page is named.
  doc.pages[1].width = 0;
  doc.pages[1].height = 0;
  doc.pages[1].crop_box = std::array<float, 4>{1000, 1000, 1100, 1100};
  enginetest::write_pdf(src, doc);
  auto r = engine::run_output_pipeline_plain(pages_of(src, 3), two_up(), out());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "第 2 頁沒有可顯示的範圍，無法併頁");
}

// A cross-reference stream that PDFium rebuilds while qpdf gives up, and a
// file whose only encrypted part is an attachment: each saved plainly, on
// sheets (with annotations to keep and without), and with stamps.
TEST_F(ForeignPdfs, FilesQpdfRefusesSaveOnSheetsAndWithStamps) {
  struct Fixture {
    const char* name;
    bool broken_xref;
    bool encrypted_attachment;
  };
  for (const Fixture& f :
       {Fixture{"broken xref stream", true, false}, Fixture{"encrypted attachment", false, true}}) {
    for (bool annotated : {false, true}) {
      SCOPED_TRACE(std::string(f.name) + (annotated ? ", annotated" : ""));
      util::TestPdfDocument doc = enginetest::labelled_pages("F", 3);
      doc.xref_stream = true;
      doc.broken_startxref = f.broken_xref;
      doc.encrypted_attachments = f.encrypted_attachment;
      doc.attachments.push_back({"data.txt", "attached"});
      if (annotated) doc.pages[0].annotations.push_back({300, 300, 200, 200, 1, 0, 0});
      const fs::path src = env_.root() / "foreign.pdf";
      enginetest::write_pdf(src, doc);

      auto plain = engine::run_output_pipeline_plain(pages_of(src, 3), OutputOptions{}, out());
      ASSERT_TRUE(plain.ok()) << plain.error().text;
      EXPECT_EQ(testsupport::read_file(out()), testsupport::read_file(src)) << "not a byte copy";

      for (const OutputOptions& o : {two_up(), stamped(2), stamped(0)}) {
        SCOPED_TRACE("nup " + std::to_string(o.nup) + (o.wm_on ? " + stamps" : ""));
        auto r = engine::run_output_pipeline_plain(pages_of(src, 3), o, out());
        ASSERT_TRUE(r.ok()) << r.error().text;
        EXPECT_EQ(pdfinfo_pages(out()), o.nup == 2 ? 2 : 3);
        if (o.nup == 2) {
          std::string check;
          EXPECT_EQ(qpdf_check(out(), &check), 0) << check;
          if (annotated) EXPECT_GT(red_pixels(out(), 0), 200) << "the annotation vanished";
        }
      }
    }
  }
}

// qpdf that reports success (exit code 3) after its repair lost every page.
TEST_F(ForeignPdfs, StageThatLostPagesFailsWithItsOwnMessage) {
  const fs::path empty = env_.root() / "no-pages.pdf";
  enginetest::write_pdf(empty, util::TestPdfDocument{});
  const fs::path program = env_.root() / "losing-qpdf";
  const fs::path src = env_.root() / "src.pdf";
  enginetest::write_labelled_pdf(src, "L", 4);

  struct Row {
    const char* name;
    std::vector<PageRef> pages;
    OutputOptions options;
    std::string expected;
  };
  OutputOptions compress;
  compress.size = 1;
  OutputOptions restricted;
  restricted.no_print = true;
  OutputOptions turned;
  turned.orient = 2;
  const std::vector<PageRef> whole = pages_of(src, 4);
  const std::vector<PageRef> reordered = {whole[2], whole[0]};
  const std::vector<Row> rows = {
      {"assembly", reordered, OutputOptions{}, engine::pages_lost_text(2, 0)},
      {"orientation", whole, turned, engine::pages_lost_text(4, 0)},
      {"compression", whole, compress, engine::pages_lost_text(4, 0)},
      {"encryption", whole, restricted, engine::pages_lost_text(4, 0)},
  };
  EXPECT_EQ(engine::pages_lost_text(2, 0),
            "PDF 處理失敗：處理後只剩 0 頁，原有 2 頁（檔案可能損壞）");
  fs::create_directories(out().parent_path());
  testsupport::write_file(out(), "old");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // qpdf's arguments arrive on standard input; the fake reads them first.
    testsupport::write_file(program,
                            "#!/bin/sh\nargs=$(cat)\nout=$(printf '%s\\n' \"$args\" | tail -n 1)\n"
                            "printf '%s\\n' \"$args\" | qpdf @- 2>/dev/null\n"
                            "cp '" +
                                empty.string() +
                                "' \"$out\"\n"
                                "echo 'WARNING: damaged' >&2\nexit 3\n");
    chmod(program.c_str(), 0755);
    engine::set_qpdf_program_for_tests(program);
    auto r = engine::run_output_pipeline_plain(row.pages, row.options, out());
    engine::set_qpdf_program_for_tests(std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, row.expected);
    EXPECT_EQ(testsupport::read_file(out()), "old");
  }
}

// A source whose author forbade printing and copying keeps that on every
// road: the byte copy, qpdf's assembly, the PDFium stages and the sheets.
TEST_F(ForeignPdfs, OwnerRestrictionsSurviveEveryRoad) {
  const fs::path raw = env_.root() / "raw.pdf";
  enginetest::write_labelled_pdf(raw, "R", 3);
  const fs::path src = env_.root() / "restricted.pdf";
  ASSERT_EQ(
      testsupport::run_command({"qpdf", "--encrypt", "", "owner-secret", "256", "--print=none",
                                "--extract=n", "--", raw.string(), src.string()}),
      0);
  const std::vector<PageRef> whole = pages_of(src, 3);
  OutputOptions compressed;
  compressed.size = 1;
  const std::vector<std::tuple<const char*, std::vector<PageRef>, OutputOptions>> roads = {
      {"byte copy", whole, OutputOptions{}},
      {"assembly", {whole[1], whole[0]}, OutputOptions{}},
      {"stamps", whole, stamped(0)},
      {"sheets", whole, two_up()},
      {"sheets, stamps, compression", whole,
       [] {
         OutputOptions o = stamped(2);
         o.size = 1;
         return o;
       }()},
  };
  for (const auto& [name, pages, options] : roads) {
    SCOPED_TRACE(name);
    auto r = engine::run_output_pipeline_plain(pages, options, out());
    ASSERT_TRUE(r.ok()) << r.error().text;
    std::string shown;
    testsupport::run_command({"qpdf", "--show-encryption", out().string()}, &shown);
    EXPECT_NE(shown.find("print high resolution: not allowed"), std::string::npos) << shown;
    EXPECT_NE(shown.find("extract for any purpose: not allowed"), std::string::npos) << shown;
    std::string check;
    EXPECT_EQ(qpdf_check(out(), &check), 0) << check;
  }
}

// Recorded standard error of qpdf runs that failed on the run's own files.
TEST(PipelineMessages, QpdfTextAsTheUserSeesIt) {
  const fs::path work = "/home/使用者/.local/share/QuorvelPDF/work";
  const std::string w = work.string() + "/1797000000000000000_4711_3.pdf";
  struct Row {
    const char* name;
    std::string err;
    std::vector<std::string> secrets;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"warnings first",
       "WARNING: " + w + ": file is damaged\nWARNING: " + w +
           " (offset 402): xref not found\nWARNING: " + w +
           ": Attempting to reconstruct cross-reference table\nqpdf: " + w +
           ": unable to find trailer dictionary while recovering damaged file\n",
       {},
       "PDF 處理失敗：報告.pdf: unable to find trailer dictionary while recovering damaged file"},
      {"only warnings",
       "\nWARNING: " + w + " (object 3 0): stream is damaged\n",
       {},
       "PDF 處理失敗：WARNING: 報告.pdf (object 3 0): stream is damaged"},
      {"blank first line",
       "\n  \nqpdf: " + w + ": invalid password\n",
       {},
       "PDF 處理失敗：報告.pdf: invalid password"},
      {"two working files",
       "qpdf: " + w + " and " + work.string() + "/1_2_3.pdf differ\r\n",
       {},
       "PDF 處理失敗：報告.pdf and 報告.pdf differ"},
      {"password echo",
       "\nqpdf: unrecognized argument --user-password=-pa ss-\n",
       {"-pa ss-"},
       "PDF 處理失敗：unrecognized argument --user-password="},
      {"a part qpdf cut, in a folder of work files",
       "qpdf: " + work.string() +
           "/1797000000000000000_4711_4.d/part-01-10.pdf: unable to find "
           "trailer dictionary\n",
       {},
       "PDF 處理失敗：報告.pdf: unable to find trailer dictionary"},
      {"the work folder alone stays",
       "qpdf: open " + work.string() + "/: Is a directory",
       {},
       "PDF 處理失敗：open " + work.string() + "/: Is a directory"},
      {"user's own path stays",
       "qpdf: /home/u/來源.pdf: not a PDF file",
       {},
       "PDF 處理失敗：/home/u/來源.pdf: not a PDF file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(engine::replace_work_paths(engine::qpdf_failure_text(row.err, row.secrets), work,
                                         "報告.pdf"),
              row.expected);
  }
}

// What a refusal shows: never qpdf's English, always a file the user knows
// (the source qpdf named, else the document; a received job by the
// document's name), the program's own texts as they stand.
TEST_F(ForeignPdfs, RefusalsInTheProgramsOwnWords) {
  const std::string work = util::data_subfolder("work").path.string();
  const fs::path source = "/home/u/資料/來源.pdf";
  const fs::path target = "/home/u/存檔/報表 (2).pdf";
  const fs::path job = util::data_subfolder("inbox").path / "1797295142598424459_3715_10.pdf";
  const std::string loop = " (object 5 0): Loop detected in /Pages structure (getAllPages)";
  struct Row {
    const char* name;
    std::string text;
    std::string document;
    std::string shown;
  };
  const std::vector<Row> rows = {
      {"a work file", "PDF 處理失敗：" + work + "/17_1_3.pdf" + loop, "報表",
       "PDF 處理失敗：報表：檔案內容無法處理"},
      {"a work file, no document name", "PDF 處理失敗：" + work + "/17_1_3.pdf" + loop, "",
       "PDF 處理失敗：報表 (2).pdf：檔案內容無法處理"},
      {"a source", "PDF 處理失敗：" + source.string() + loop, "報表",
       "PDF 處理失敗：來源.pdf：檔案內容無法處理"},
      {"no file named", "PDF 處理失敗：unrecognized argument --rotate", "報表",
       "PDF 處理失敗：報表：檔案內容無法處理"},
      {"a C++ library's text", "PDF 處理失敗：檔案內容無法處理", "報表",
       "PDF 處理失敗：報表：檔案內容無法處理"},
      {"pages lost", engine::pages_lost_text(7, 3), "報表", engine::pages_lost_text(7, 3)},
      {"qpdf said nothing", "PDF 處理失敗：qpdf 結束碼 2，沒有說明原因", "報表",
       "PDF 處理失敗：qpdf 結束碼 2，沒有說明原因"},
      {"not qpdf's", "複製失敗：磁碟讀寫錯誤 (os error 5)", "報表",
       "複製失敗：磁碟讀寫錯誤 (os error 5)"},
      {"a received job", "PDF 處理失敗：" + job.string() + loop, "季報 頁樹壞",
       "PDF 處理失敗：季報 頁樹壞：檔案內容無法處理"},
      {"a received job in the program's words", "讀不到檔案：" + job.string(), "季報 頁樹壞",
       "讀不到檔案：季報 頁樹壞"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    util::Error shown = engine::output_error_for_user(util::make_error(row.text, "detail"),
                                                      {source, job}, target, row.document);
    EXPECT_EQ(shown.text, row.shown);
  }
}

// End to end: qpdf refuses a file that PDFium cannot mend either; the user
// sees neither its warnings nor the working file, the log keeps the whole
// text. The same damaged file that PDFium mends is saved.
TEST_F(ForeignPdfs, QpdfFailureNamesTheDocument) {
  util::TestPdfDocument doc = enginetest::labelled_pages("M", 2);
  doc.xref_stream = true;
  doc.broken_startxref = true;
  const fs::path src = env_.root() / "damaged.pdf";
  enginetest::write_pdf(src, doc);
  OutputOptions o;
  o.size = 1;  // qpdf compresses the plain copy of the damaged file
  auto saved = engine::run_output_pipeline_plain(pages_of(src, 2), o, out());
  ASSERT_TRUE(saved.ok()) << saved.error().text;
  std::string check;
  EXPECT_EQ(qpdf_check(out(), &check), 0) << check;

  // A qpdf that refuses every file the way it refuses this one.
  const fs::path program = env_.root() / "refusing-qpdf";
  testsupport::write_file(program,
                          "#!/bin/sh\nargs=$(cat)\nin=$(printf '%s\\n' \"$args\" | head -n 1)\n"
                          "echo \"WARNING: $in: file is damaged\" >&2\n"
                          "echo \"qpdf: $in: unable to find trailer dictionary while recovering "
                          "damaged file\" >&2\nexit 2\n");
  chmod(program.c_str(), 0755);
  engine::set_qpdf_program_for_tests(program);
  auto r = engine::run_output_pipeline_plain(pages_of(src, 2), o, out());
  engine::set_qpdf_program_for_tests(std::nullopt);
  ASSERT_FALSE(r.ok());
  // qpdf's own words reach the log only.
  EXPECT_EQ(r.error().text, "PDF 處理失敗：出.pdf：檔案內容無法處理");
  const std::string log = testsupport::read_file(env_.data() / "log.txt");
  EXPECT_NE(log.find("WARNING:"), std::string::npos) << log;
  EXPECT_NE(log.find("unable to find trailer dictionary"), std::string::npos) << log;
}

// A protected file that PDFium opens without its password shows no pages:
// the user is asked for the password, not told the file is empty.
TEST_F(ForeignPdfs, ProtectedFileWithoutPagesAsksForThePassword) {
  util::TestPdfDocument protected_doc;
  protected_doc.encrypted_attachments = true;
  protected_doc.attachments.push_back({"a.txt", "x"});
  const fs::path locked = env_.root() / "locked.pdf";
  enginetest::write_pdf(locked, protected_doc);
  auto r = engine::open_pdf_file(locked);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "這份 PDF 有密碼保護，請先解除");

  util::TestPdfDocument empty;
  const fs::path plain = env_.root() / "empty.pdf";
  enginetest::write_pdf(plain, empty);
  auto e = engine::open_pdf_file(plain);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().text, "這份 PDF 沒有任何頁面");

  auto p = engine::run_output_pipeline_plain({{locked, 0, 0}}, OutputOptions{}, out());
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().text, "這份 PDF 有密碼保護，請先解除");
}

}  // namespace
