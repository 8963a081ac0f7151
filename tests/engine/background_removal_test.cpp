// Background removal edits page content where it stands: only the large
// fills change, and only their colour.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <optional>
#include <string>
#include <vector>

#include "engine/background_removal.h"
#include "engine/qpdf_streams.h"
#include "util/test_pdf_writer.h"

namespace engine {
namespace {

constexpr double kQuarter = 10000;  // of a 200 × 200 point page

struct Case {
  const char* name;
  std::string content;
  std::optional<std::string> expected;  // nullopt: unreadable; "=": unchanged
};

TEST(BackgroundRemoval, OnlyLargeFillsOutsideTextTurnWhite) {
  const Case cases[] = {
      {"a page-size fill", "0 0 1 rg 0 0 200 200 re f", "0 0 1 rg q 1 g\n0 0 200 200 re f\nQ"},
      {"a spot colour fill keeps its space for what follows",
       "/CS0 cs 0.5 sc 0 0 200 120 m 200 0 l 0 120 l h f* 10 10 5 5 re f",
       "/CS0 cs 0.5 sc q 1 g\n0 0 200 120 m 200 0 l 0 120 l h f*\nQ 10 10 5 5 re f"},
      {"exactly a quarter stays", "1 0 0 rg 0 0 100 100 re f", "="},
      {"large through the matrix", "q 4 0 0 4 0 0 cm 0 0 30 30 re f Q",
       "q 4 0 0 4 0 0 cm q 1 g\n0 0 30 30 re f\nQ Q"},
      {"small through the matrix", "q 0.25 0 0 0.25 0 0 cm 0 0 200 200 re f Q", "="},
      {"a curve's control points count", "0 0 m 200 0 200 200 0 200 c h B",
       "q 1 g\n0 0 m 200 0 200 200 0 200 c h B\nQ"},
      {"a stroke is no fill", "5 w 0 0 200 200 re S", "="},
      {"a clip set with the fill is set again", "0 0 200 200 re W f",
       "q 1 g\n0 0 200 200 re W f\nQ\n0 0 200 200 re W n"},
      {"white already", "1 g 0 0 200 200 re f 0 0 0 0 k 0 0 200 200 re f", "="},
      {"a fill inside a text clip paints the text",
       "q BT /F1 60 Tf 7 Tr 10 50 Td (Title) Tj ET 1 0 0 rg 0 0 200 200 re f Q", "="},
      {"the text clip ends with its q", "q BT 7 Tr /F1 60 Tf (T) Tj ET Q 0 0 200 200 re f",
       "q BT 7 Tr /F1 60 Tf (T) Tj ET Q q 1 g\n"
       "0 0 200 200 re f\nQ"},
      {"visible text draws no clip", "BT /F1 60 Tf (T) Tj ET 0 0 200 200 re f",
       "BT /F1 60 Tf (T) Tj ET q 1 g\n0 0 200 200 re f\nQ"},
      {"an inline picture is passed over", "BI /W 1 /H 1 /CS /G /BPC 8 ID \x01 EI 0 0 200 200 re f",
       "BI /W 1 /H 1 /CS /G /BPC 8 ID \x01 EI q 1 g\n0 0 200 200 re f\nQ"},
      {"a fill that marks nothing stays", "/N0 cs 1 sc 0 0 200 200 re f", "="},
      {"unreadable content", "0 0 200 200 re f <zz> Tj", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = content_without_background(c.content, kQuarter, {"/N0"});
    if (!c.expected) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, *c.expected == "=" ? c.content : *c.expected);
  }
}

// Two pages of different sizes draw one stream; a third draws a stream
// that cannot be decoded.
TEST(BackgroundRemoval, PagesEditEachTheirOwnWayAndUnreadableContentStays) {
  const std::string fill = "0 0 1 rg 0 0 150 150 re f";
  const std::string file = util::pdf_file_from_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 6 0 R 8 0 R] /Count 4 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 600] /Contents 5 0 R >>",
      "<< /Length " + std::to_string(fill.size()) + " >>\nstream\n" + fill + "\nendstream",
      // A crop box makes the visible page small: the same fill is large.
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 600] /CropBox [0 0 200 200] /Contents 5 "
      "0 R >>",
      "<< /Length 9 /Filter /FlateDecode >>\nstream\nnot flate\nendstream",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 7 0 R >>",
  });
  QPDF pdf;
  pdf.processMemoryFile("bg", file.data(), file.size());
  std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(remove_page_backgrounds(pdf, pages), 2u);
  auto content = [&](size_t p) {
    return decoded_stream(pages[p].getKey("/Contents")).value_or("unreadable");
  };
  EXPECT_NE(content(0).find("q 1 g"), std::string::npos);
  EXPECT_EQ(content(1), fill);
  EXPECT_EQ(pages[0].getKey("/Contents").getObjGen(), pages[2].getKey("/Contents").getObjGen());
  EXPECT_EQ(pages[3].getKey("/Contents").getObjGen(), QPDFObjGen(7, 0));
}

}  // namespace
}  // namespace engine
