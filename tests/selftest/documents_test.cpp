/*
 * Checks the self-test's generated documents and two small helpers. write_test_pdf output is
 * matched against exact byte fragments and then opened by qpdf, pdfinfo and pdftotext, so a wrong
 * offset or length shows up; write_colour_pdf only has to pass qpdf --check. http_get_raw must
 * give up at once when nothing listens, and the saturating casts must clamp rather than overflow.
 */
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "selftest/probes.h"
#include "selftest/test_documents.h"
#include "support/commands.h"
#include "support/test_env.h"

namespace {

TEST(SelftestDocuments, TestPdfLayoutAndExternalCheck) {
  testsupport::TempDir dir;
  auto path = dir.path() / "甲 一.pdf";
  // Five pages of 595 by 842 points turned 90 degrees; pdfinfo below checks the page count and the
  // rotation.
  selftest::write_test_pdf(path, 5, 595, 842, 90);
  std::string bytes = testsupport::read_file(path);
  EXPECT_TRUE(bytes.starts_with("%PDF-1.7\n1 0 obj\n<</Type/Catalog/Pages 2 0 R/Outlines 4 0 R>>"));
  // Each page object is followed by its content stream, so page n is object 4 + 2n: 6, 8, 10, 12,
  // 14.
  EXPECT_NE(bytes.find("/Kids[6 0 R 8 0 R 10 0 R 12 0 R 14 0 R]"), std::string::npos);
  // 31 is the byte count of "BT /F 24 Tf 60 60 Td (P1) Tj ET"; the two-digit label "P10" makes it
  // 32, as checked below.
  EXPECT_NE(bytes.find("<</Length 31>>stream\nBT /F 24 Tf 60 60 Td (P1) Tj ET\nendstream"),
            std::string::npos);
  // "0 16" means 16 entries, object 0 (the free head) through object 15.
  EXPECT_NE(bytes.find("xref\n0 16\n0000000000 65535 f \n"), std::string::npos);
  EXPECT_TRUE(bytes.ends_with("%%EOF\n"));
  // Independent readers accept it as is: no repair, the right pages and text.
  std::string out;
  EXPECT_EQ(testsupport::run_command({"qpdf", "--check", path.string()}, &out), 0) << out;
  ASSERT_EQ(testsupport::run_command({"pdfinfo", path.string()}, &out), 0);
  EXPECT_NE(out.find("Pages:           5"), std::string::npos) << out;
  ASSERT_EQ(testsupport::run_command({"pdfinfo", "-f", "1", "-l", "1", path.string()}, &out), 0);

  EXPECT_NE(out.find("rot:   90"), std::string::npos) << out;
  ASSERT_EQ(testsupport::run_command({"pdftotext", "-f", "4", "-l", "4", path.string(), "-"}, &out),
            0);
  EXPECT_NE(out.find("P4"), std::string::npos);

  selftest::write_test_pdf(dir.path() / "ten.pdf", 10, 595, 842, 0);
  EXPECT_NE(testsupport::read_file(dir.path() / "ten.pdf")
                .find("<</Length 32>>stream\nBT /F 24 Tf 60 60 Td (P10)"),
            std::string::npos);

  selftest::write_colour_pdf(dir.path() / "彩色.pdf");
  EXPECT_EQ(testsupport::run_command({"qpdf", "--check", (dir.path() / "彩色.pdf").string()}, &out),
            0);
}

TEST(SelftestProbes, HttpGetWithNothingListeningReturnsEmptyAtOnce) {
  auto start = std::chrono::steady_clock::now();
  // Nothing is expected on port 1, so the connection is refused and the call must return an empty
  // string within 2 s instead of waiting on a timeout.
  EXPECT_EQ(selftest::http_get_raw("http://127.0.0.1:1/x"), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(SelftestProbes, SaturatingCasts) {
  // NaN maps to 0, values beyond the range clamp to the limits, and fractions are cut toward zero:
  // 841.9 gives 841 and -3.5 gives 0 as unsigned.
  EXPECT_EQ(selftest::saturate_to_i32(std::nan("")), 0);
  EXPECT_EQ(selftest::saturate_to_i32(1e20), INT32_MAX);
  EXPECT_EQ(selftest::saturate_to_i32(-1e20), INT32_MIN);
  EXPECT_EQ(selftest::saturate_to_i32(841.9), 841);
  EXPECT_EQ(selftest::saturate_to_u32(-3.5), 0u);
  EXPECT_EQ(selftest::saturate_to_u32(1e20), UINT32_MAX);
}

}  // namespace
