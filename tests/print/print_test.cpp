#include "print/print_to_paper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "config/shared_types.h"
#include "platform/cups.h"
#include "platform/cups_capabilities.h"
#include "platform/image_codec.h"
#include "support/awkward_pdfs.h"
#include "support/commands.h"
#include "support/private_cupsd.h"
#include "support/test_env.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"

namespace {

namespace fs = std::filesystem;
using testsupport::shared_cupsd;

// "WxH" of every page, as poppler reads the file.
std::vector<std::string> page_sizes(const fs::path& pdf) {
  std::string out;
  EXPECT_EQ(testsupport::run_command({"pdfinfo", "-f", "1", "-l", "99", pdf.string()}, &out), 0);
  std::vector<std::string> sizes;
  std::regex re(R"(Page +\d+ size:\s+([\d.]+) x ([\d.]+) pts)");
  for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it)
    sizes.push_back(std::to_string(static_cast<int>(std::lround(std::stod((*it)[1])))) + "x" +
                    std::to_string(static_cast<int>(std::lround(std::stod((*it)[2])))));
  return sizes;
}

// Pixels of page 1 as poppler draws it: (grays, coloured, darker than white).
struct PageInk {
  int coloured = 0;
  int dark = 0;
};
PageInk first_page_ink(const fs::path& pdf) {
  const fs::path png = pdf.parent_path() / "page1.png";
  EXPECT_EQ(testsupport::run_command({"pdftoppm", "-png", "-r", "20", "-singlefile", "-f", "1",
                                      pdf.string(), (pdf.parent_path() / "page1").string()}),
            0);
  auto image = platform::decode_image(testsupport::read_file(png));
  EXPECT_TRUE(image.ok());
  PageInk ink;
  if (!image.ok()) return ink;
  for (size_t i = 0; i + 3 < image->pixels.size(); i += 4) {
    const int r = image->pixels[i], g = image->pixels[i + 1], b = image->pixels[i + 2];
    ink.coloured += std::max({r, g, b}) - std::min({r, g, b}) > 8;
    ink.dark += std::max({r, g, b}) < 200;
  }
  return ink;
}

// Portrait A4, landscape A4, and a portrait page turned by /Rotate 90.
fs::path mixed_pdf(const fs::path& dir) {
  util::TestPdfDocument doc = util::numbered_test_pages(3, 595, 842);
  doc.pages[1].width = 842;
  doc.pages[1].height = 595;
  doc.pages[2].rotate = 90;
  doc.pages[0].rects.push_back({0, 0, 100, 100, 0, 0, 0});
  doc.pages[0].rects.push_back({200, 400, 200, 200, 1, 0, 0});  // red
  const fs::path p = dir / "混.pdf";
  testsupport::write_file(p, util::write_test_pdf(doc));
  return p;
}

TEST(PrintLayout, PagesAreShrunkToThePrintableAreaCentredAndNeverEnlarged) {
  // A 600-dpi printer with a printable area of 4800 × 6814 pixels.
  auto p = print::fit_page_on_device({595, 842}, {4800, 6814, 600, 600});
  EXPECT_EQ(p.width, 4800);
  EXPECT_EQ(p.height, 6792);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 11);
  EXPECT_EQ(p.bitmap_width, 2400);
  EXPECT_EQ(p.bitmap_height, 3396);
  // A small page keeps its size and sits in the middle.
  p = print::fit_page_on_device({72, 144}, {2400, 3000, 300, 300});
  EXPECT_EQ(p.width, 300);
  EXPECT_EQ(p.height, 600);
  EXPECT_EQ(p.x, 1050);
  EXPECT_EQ(p.y, 1200);
  EXPECT_EQ(p.bitmap_width, 300);
  // A sliver never asks for an empty bitmap.
  p = print::fit_page_on_device({0.1f, 100}, {2400, 3000, 300, 300});
  EXPECT_EQ(p.bitmap_width, 1);
}

TEST(PrintToFile, EachPageKeepsItsOwnSizeAndOrientation) {
  testsupport::IsolatedEnv env;
  const fs::path out = env.root() / "印.pdf";
  config::PrintSettings s;
  s.printer_name = std::string(platform::kPrintToFilePrinter);
  auto r = print::print_pdf_to_printer(mixed_pdf(env.root()), "自測", s, out);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(*r, 3u);
  EXPECT_EQ(page_sizes(out), (std::vector<std::string>{"595x842", "842x595", "842x595"}));
  std::string list;
  ASSERT_EQ(testsupport::run_command({"pdfimages", "-list", out.string()}, &list), 0);
  // One image per page, drawn at 300 pixels per inch.
  std::istringstream lines(list);
  std::string line;
  int images = 0;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::vector<std::string> t;
    for (std::string w; f >> w;) t.push_back(w);
    if (t.size() < 14 || t[2] != "image") continue;
    ++images;
    EXPECT_EQ(t[0], std::to_string(images));
    EXPECT_EQ(t[12], "300") << line;
  }
  EXPECT_EQ(images, 3) << list;
  EXPECT_EQ(testsupport::run_command({"qpdf", "--check", out.string()}), 0);

  auto bad = print::print_pdf_to_printer(env.root() / "none.pdf", "x", s, out);
  EXPECT_FALSE(bad.ok());
}

// The file printed is the output's working copy: a form left out is said
// in the log by the job's name.
TEST(PrintToFile, TheLogNamesTheJobNotItsWorkingCopy) {
  testsupport::IsolatedEnv env;
  const fs::path pdf = env.data() / "work" / "1797295142598424460_2.pdf";
  testsupport::write_file(pdf, testsupport::doubling_form(25));
  config::PrintSettings s;
  s.printer_name = std::string(platform::kPrintToFilePrinter);
  auto r = print::print_pdf_to_printer(pdf, "季報", s, env.root() / "印.pdf");
  ASSERT_TRUE(r.ok()) << r.error().text;
  const std::string log = testsupport::read_file(env.data() / "log.txt");
  EXPECT_NE(log.find("次，季報（" + pdf.string() + "） 不畫表單欄位"), std::string::npos) << log;
}

TEST(PrintIppOnly, WhatTheQueueReportsDecides) {
  platform::PrinterGeometry a4;
  a4.width = 595, a4.height = 842, a4.left = 12;
  struct Row {
    const char* name;
    platform::PrinterCapabilities caps;
    std::optional<double> sheet_width;  // none: each page on its own size
    bool duplex, monochrome;
    std::string refusal;
  };
  const std::vector<std::string> pdf = {"application/pdf"};
  const Row rows[] = {
      {"raw: takes anything, names nothing",
       {{}, 0, 0, {}, {}, {"application/octet-stream"}, ""},
       std::nullopt,
       false,
       false,
       ""},
      {"driverless with media, duplex and gray",
       {a4, 600, 600, {"one-sided", "two-sided-long-edge"}, {"color", "monochrome"}, pdf, ""},
       595,
       true,
       true,
       ""},
      {"one-sided colour only",
       {a4, 0, 0, {"one-sided"}, {"color"}, pdf, ""},
       595,
       false,
       false,
       ""},
      {"no PDF",
       {a4, 0, 0, {}, {}, {"image/pwg-raster", "image/urf"}, ""},
       std::nullopt,
       false,
       false,
       "無法使用這台印表機（辦公室：它不接受 PDF，只收 image/pwg-raster、image/urf）"},
      {"no formats listed",
       {},
       std::nullopt,
       false,
       false,
       "無法使用這台印表機（辦公室：它沒有列出接受的文件格式）"},
  };
  config::PrintSettings s;
  s.printer_name = "辦公室";
  s.duplex = s.monochrome = true;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const print::IppOnlyPlan plan = print::plan_ipp_only_job(row.caps, s);
    EXPECT_EQ(plan.refusal, row.refusal);
    if (!row.refusal.empty()) continue;
    EXPECT_EQ(plan.sheet.has_value(), row.sheet_width.has_value());
    if (plan.sheet) EXPECT_EQ(plan.sheet->width, *row.sheet_width);
    EXPECT_EQ(plan.duplex, row.duplex);
    EXPECT_EQ(plan.monochrome, row.monochrome);
    EXPECT_EQ(plan.dpi_x, row.caps.dpi_x > 0 ? row.caps.dpi_x : 300);
  }
  // Nothing asked for, nothing sent, whatever the queue lists.
  s.duplex = s.monochrome = false;
  const print::IppOnlyPlan plain = print::plan_ipp_only_job(rows[1].caps, s);
  EXPECT_FALSE(plain.duplex || plain.monochrome);
}

class PrintCups : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!shared_cupsd().available()) GTEST_SKIP() << shared_cupsd().why_not();
  }
  // A queue with our PPD (A4, no margins) that keeps its jobs: stopped.
  void held_queue(const std::string& name, const std::string& info) {
    platform::QueueSetup q;
    q.name = name;
    q.info = info;
    q.device_uri = "file:///dev/null";
    q.ppd = std::string(platform::passthrough_ppd());
    ASSERT_TRUE(platform::add_modify_cups_queue(q).ok());
    ASSERT_EQ(shared_cupsd().tool({"cupsdisable", name}), 0);
  }
  testsupport::IsolatedEnv env_;
};

TEST_F(PrintCups, AJobCarriesCopiesSidesAndColourAndKeepsEachPagesOrientation) {
  held_queue("Paper", "紙本印表機");
  config::PrintSettings s;
  s.printer_name = "紙本印表機";
  s.copies = 3;
  s.duplex = true;
  s.monochrome = true;
  auto r = print::print_pdf_to_printer(mixed_pdf(env_.root()), "報告", s, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(*r, 3u);

  auto attrs = platform::cups_job_attributes(1);
  ASSERT_TRUE(attrs.ok()) << attrs.error().text;
  EXPECT_EQ((*attrs)["job-name"], "報告");
  EXPECT_EQ((*attrs)["copies"], "3");
  EXPECT_EQ((*attrs)["sides"], "two-sided-long-edge");
  EXPECT_EQ((*attrs)["print-color-mode"], "monochrome");
  EXPECT_EQ((*attrs)["multiple-document-handling"], "separate-documents-collated-copies");
  // The document as the scheduler keeps it: sheets of the queue's media, the
  // landscape pages on landscape sheets.
  auto media = platform::cups_printer_geometry("Paper");
  ASSERT_TRUE(media.ok());
  const std::string w = std::to_string(std::lround(media->width));
  const std::string h = std::to_string(std::lround(media->height));
  const fs::path spooled = shared_cupsd().spool() / "d00001-001";
  ASSERT_TRUE(fs::exists(spooled));
  EXPECT_EQ(page_sizes(spooled), (std::vector<std::string>{w + "x" + h, h + "x" + w, h + "x" + w}));
  const fs::path mono = env_.root() / "mono" / "job.pdf";
  fs::create_directories(mono.parent_path());
  fs::copy_file(spooled, mono);
  EXPECT_EQ(first_page_ink(mono).coloured, 0);

  // Copies 0 prints one; no duplex and colour leave the printer's defaults.
  s.copies = 0;
  s.duplex = s.monochrome = false;
  r = print::print_pdf_to_printer(mixed_pdf(env_.root()), "報告", s, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text;
  attrs = platform::cups_job_attributes(2);
  ASSERT_TRUE(attrs.ok());
  EXPECT_EQ((*attrs)["copies"], "1");
  EXPECT_EQ(attrs->count("sides"), 0u);
  const fs::path colour = env_.root() / "colour" / "job.pdf";
  fs::create_directories(colour.parent_path());
  fs::copy_file(shared_cupsd().spool() / "d00002-001", colour);
  EXPECT_GT(first_page_ink(colour).coloured, 0);
}

TEST_F(PrintCups, AQueueWithoutAPpdPrintsWithWhatItReports) {
  // A raw queue (no PPD, no media, no sides or colour modes listed) whose
  // device is a socket: the bytes the printer would get.
  testsupport::SocketSink printer;
  std::string out;
  ASSERT_EQ(
      shared_cupsd().tool({"lpadmin", "-p", "RawPaper", "-E", "-v", printer.device_uri()}, &out), 0)
      << out;
  config::PrintSettings s;
  s.printer_name = "RawPaper";
  s.copies = 2;
  s.duplex = true;
  s.monochrome = true;
  auto r = print::print_pdf_to_printer(mixed_pdf(env_.root()), "生紙", s, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(*r, 3u);
  auto bytes = printer.next(30000);
  ASSERT_TRUE(bytes) << testsupport::read_file(shared_cupsd().error_log());
  // What was sent is a PDF, each page on a sheet of its own size (no media
  // named), landscape pages staying landscape.
  const fs::path sent = env_.root() / "sent.pdf";
  testsupport::write_file(sent, *bytes);
  EXPECT_EQ(page_sizes(sent), (std::vector<std::string>{"595x842", "842x595", "842x595"}));
  EXPECT_EQ(testsupport::run_command({"qpdf", "--check", sent.string()}), 0);
  // Black and white although the queue cannot be asked for it: the red
  // square arrives gray.
  const PageInk ink = first_page_ink(sent);
  EXPECT_EQ(ink.coloured, 0);
  EXPECT_GT(ink.dark, 0);
  // The queue lists no sides and no colour modes: its own defaults hold.
  auto attrs = platform::cups_job_attributes(1);
  ASSERT_TRUE(attrs.ok()) << attrs.error().text;
  EXPECT_EQ((*attrs)["job-name"], "生紙");
  EXPECT_EQ((*attrs)["copies"], "2");
  EXPECT_EQ(attrs->count("sides"), 0u);
  EXPECT_EQ(attrs->count("print-color-mode"), 0u);
}

TEST_F(PrintCups, FailuresNameTheirStep) {
  config::PrintSettings s;
  s.printer_name = "沒有這台";
  auto r = print::print_pdf_to_printer(mixed_pdf(env_.root()), "x", s, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text.rfind("開啟印表機失敗（", 0), 0u) << r.error().text;

  // The print-to-file printer exists only with an output file.
  s.printer_name = std::string(platform::kPrintToFilePrinter);
  r = print::print_pdf_to_printer(mixed_pdf(env_.root()), "x", s, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text.rfind("開啟印表機失敗（", 0), 0u) << r.error().text;

  // A queue that accepts no jobs refuses at the start.
  held_queue("Closed", "");
  ASSERT_EQ(shared_cupsd().tool({"cupsreject", "Closed"}), 0);
  s.printer_name = "Closed";
  r = print::print_pdf_to_printer(mixed_pdf(env_.root()), "x", s, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text.rfind("開始列印失敗（", 0), 0u) << r.error().text;
}

}  // namespace
