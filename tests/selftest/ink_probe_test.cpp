/*
 * Checks that ink_ratio_in_region measures a page as it is displayed, after its /Rotate, with
 * region corners given as fractions of width and height and y growing downward. Empty, inverted or
 * off-page regions give 0, and a page index that doesn't exist gives -1.
 */
#include "selftest/ink_probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "pdfium/pdfium_api.h"
#include "selftest/test_documents.h"
#include "support/test_env.h"
#include "util/result.h"

namespace {

// One A4 page whose top-left quarter is filled black, as displayed.
engine::PdfDoc quarter_page(const std::filesystem::path& dir, int rotate) {
  // Fills x 0 to 297.5 and y 421 to 842 in PDF space, whose origin is bottom left: the left half
  // of the 595 width and the top half of the 842 height.
  const std::string content = "0 0 0 rg 0 421 297.5 421 re f";
  const auto path = dir / ("q" + std::to_string(rotate) + ".pdf");
  selftest::write_pdf_objects(
      path,
      {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Count 1/Kids[3 0 R]>>",
       "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Rotate " + std::to_string(rotate) +
           "/Contents 4 0 R>>",
       "<</Length " + std::to_string(content.size()) + ">>stream\n" + content + "\nendstream"});
  auto doc = engine::open_pdf_file(path);
  // EXPECT instead of ASSERT because ASSERT returns from the function and this one returns a
  // value.
  EXPECT_TRUE(doc.ok());
  return std::move(doc.value());
}

TEST(InkProbe, MeasuresTheDisplayedPage) {
  testsupport::TempDir dir;
  auto upright = quarter_page(dir.path(), 0);
  EXPECT_GT(selftest::ink_ratio_in_region(upright, 0, 0.05f, 0.05f, 0.45f, 0.45f), 0.99f);
  EXPECT_LT(selftest::ink_ratio_in_region(upright, 0, 0.55f, 0.55f, 0.95f, 0.95f), 0.01f);
  // y grows downwards: the black quarter is at the top.
  EXPECT_LT(selftest::ink_ratio_in_region(upright, 0, 0.05f, 0.55f, 0.45f, 0.95f), 0.01f);
  // Turned a quarter clockwise, the black quarter is at the top right.
  auto turned = quarter_page(dir.path(), 90);
  // Turned 90 degrees clockwise, the top-left quarter moves to the top right, so the left region
  // is now blank.
  EXPECT_GT(selftest::ink_ratio_in_region(turned, 0, 0.55f, 0.05f, 0.95f, 0.45f), 0.99f);
  EXPECT_LT(selftest::ink_ratio_in_region(turned, 0, 0.05f, 0.05f, 0.45f, 0.45f), 0.01f);
}

TEST(InkProbe, EmptyAndDegenerateRegionsGiveZero) {
  testsupport::TempDir dir;
  auto doc = quarter_page(dir.path(), 0);
  // A zero-size region, one whose second corner lies before the first, and one ending at the
  // page's corner all give 0.
  EXPECT_EQ(selftest::ink_ratio_in_region(doc, 0, 0.2f, 0.2f, 0.2f, 0.2f), 0.0f);
  EXPECT_EQ(selftest::ink_ratio_in_region(doc, 0, 0.3f, 0.3f, 0.1f, 0.1f), 0.0f);
  EXPECT_EQ(selftest::ink_ratio_in_region(doc, 0, -1.0f, -1.0f, 0.0f, 0.0f), 0.0f);
  EXPECT_EQ(selftest::ink_ratio_in_region(doc, 5, 0, 0, 1, 1), -1.0f);  // no such page
}

}  // namespace
