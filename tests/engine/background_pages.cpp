#include "background_pages.h"

#include <filesystem>
#include <string>
#include <vector>

#include "support/stream_object.h"
#include "support/test_env.h"
#include "util/test_pdf_writer.h"

namespace enginetest {
namespace {

// The corner squares and the word every construct page carries.
constexpr const char* kMarks = kConstructMarks;
constexpr const char* kWord = kConstructWordText;

using testsupport::stream_object;

struct Parts {
  std::string resources;          // besides /F1, Helvetica
  std::string fonts;              // more entries of /Font
  std::vector<std::string> more;  // objects from 6 on
};

std::string file(const Parts& p, const std::string& content) {
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 5 0 R " +
          p.fonts + " >> " + p.resources + " >> /Contents 4 0 R >>",
      stream_object("", content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  };
  bodies.insert(bodies.end(), p.more.begin(), p.more.end());
  return util::pdf_file_from_objects(bodies);
}

// A page drawing `background` and then `marks`; without its background it
// draws `kept` (the marks, with whatever colour they took from the
// background written out).
ConstructPage on_background(const char* name, const Parts& p, const std::string& background,
                            const std::string& marks, const std::string& kept = {}) {
  ConstructPage row{name, file(p, background + kMarks + marks + kWord)};
  row.no_background = file(p, kMarks + (kept.empty() ? marks : kept) + kWord);
  return row;
}

// The page's background sets a pale CMYK tint that a small box then
// uses; a red heading, a cyan frame and a green square in CMYK.
ConstructPage cmyk_fills() {
  const std::string rest =
      "20 160 40 20 re f\n0 1 1 0 k BT /F1 24 Tf 30 120 Td (Title) Tj ET\n"
      "1 0 0 0 K 4 w 20 40 160 60 re S\n0.8 0 1 0 k 80 55 40 30 re f\n";
  return on_background("cmyk_fills", {}, "0.05 0 0.12 0 k 0 0 200 200 re f\n", rest,
                       "0.05 0 0.12 0 k " + rest);
}

ConstructPage spot_fills() {
  Parts p;
  p.resources =
      "/ColorSpace << /Sp [/Separation /Orange /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
      "/C0 [0 0 0 0] /C1 [0 0.6 1 0] /N 1 >>] /Dn [/DeviceN [/Cyan /Magenta] /DeviceCMYK 6 0 R] "
      ">>";
  p.more = {stream_object("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]", "{0 0}")};
  return on_background("spot_fills", p, "/Sp cs 0.08 sc 0 0 200 200 re f\n",
                       "/Sp cs 1 sc 20 150 160 20 re f BT /F1 30 Tf 30 105 Td (Spot) Tj ET\n"
                       "/Dn cs 1 0.6 sc 20 50 80 30 re f\n");
}

ConstructPage lab_fills() {
  Parts p;
  p.resources =
      "/ColorSpace << /L [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>] "
      ">>";
  return on_background("lab_fills", p, "q /L cs 93 -6 8 sc 10 10 180 180 re f Q\n",
                       "/L cs 50 70 50 sc 20 140 100 20 re f 40 -30 -40 sc 120 60 60 40 re f\n");
}

ConstructPage icc_fills() {
  Parts p;
  p.resources = "/ColorSpace << /A [/ICCBased 6 0 R] >>";
  p.more = {stream_object("/N 3 /Alternate /DeviceRGB",
                          testsupport::read_file("/usr/share/color/icc/ghostscript/a98.icc"))};
  return on_background("icc_fills", p, "/A cs 0.9 1 0.85 sc 0 0 200 200 re f\n",
                       "/A cs 0.9 0 0 sc 20 140 60 20 re f 0 0 0.8 sc BT /F1 30 Tf 30 100 Td "
                       "(ICC) Tj ET\n");
}

// Glyphs that take the text's colour (d1) and glyphs that set their own
// (d0).
ConstructPage type3_on_background() {
  Parts p;
  p.fonts = "/T1 6 0 R /T0 8 0 R";
  const std::string font =
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 "
      "0] /CharProcs << /sq N 0 R >> /Encoding << /Type /Encoding /Differences [97 /sq] >> "
      "/FirstChar 97 /LastChar 97 /Widths [1000] /Resources << >> >>";
  auto font_with = [&](const char* glyph) {
    std::string f = font;
    f.replace(f.find("N 0 R"), 1, glyph);
    return f;
  };
  p.more = {font_with("7"), stream_object("", "1000 0 0 0 1000 1000 d1 0 0 800 800 re f"),
            font_with("9"), stream_object("", "1000 0 d0 0 0 1 rg 0 0 800 800 re f")};
  ConstructPage row = on_background(
      "type3_on_background", p, "0.92 0.92 1 rg 0 0 200 200 re f\n",
      "q 1 0 0 rg BT /T1 20 Tf 40 120 Td (aaaa) Tj /T0 20 Tf 40 80 Td (aaaa) Tj ET Q\n");
  row.gray_may_be_picture = true;
  return row;
}

// A title drawn as a text clip filled by a rectangle larger than the
// page's quarter, and a word painted through a small one.
ConstructPage text_clips() {
  return on_background("text_clips", {}, "0.95 0.9 0.8 rg 0 0 200 200 re f\n",
                       "q BT 7 Tr /F1 44 Tf 20 110 Td (Title) Tj ET 0.8 0 0 rg 0 0 200 200 re f Q\n"
                       "q BT 7 Tr /F1 30 Tf 30 60 Td (Word) Tj ET 0 0 1 rg 30 50 100 40 re f Q\n");
}

// A red square seen through a soft mask with a hole.
ConstructPage soft_mask() {
  Parts p;
  p.resources = "/ExtGState << /M 6 0 R >>";
  p.more = {
      "<< /Type /ExtGState /SMask << /S /Luminosity /G 7 0 R >> >>",
      stream_object("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency "
                    "/CS /DeviceRGB >>",
                    "1 g 0 0 200 200 re f 0 g 85 85 30 30 re f")};
  return on_background("soft_mask", p, "0.85 0.95 0.85 rg 0 0 200 200 re f\n",
                       "q /M gs 1 0 0 rg 60 60 80 80 re f Q\n");
}

// A transfer function turns a light square dark.
ConstructPage transfer_function() {
  Parts p;
  p.resources =
      "/ExtGState << /T << /TR << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >> >> >>";
  return on_background("transfer_function", p, "0.9 0.9 0.7 rg 0 0 200 200 re f\n",
                       "q /T gs 0.9 g 60 60 80 60 re f Q\n");
}

// A small gradient, and a picture clipped to text.
ConstructPage gradient_and_clipped_picture() {
  Parts p;
  p.resources =
      "/Shading << /Sh << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [40 0 160 0] /Function << "
      "/FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >> /XObject << /Im 6 0 R "
      ">>";
  p.more = {
      stream_object("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB "
                    "/BitsPerComponent 8",
                    std::string("\x00\x80\x00\x80\x00\x80", 6))};
  return on_background("gradient_and_clipped_picture", p, "0.9 0.95 1 rg 0 0 200 200 re f\n",
                       "q 40 130 120 40 re W n /Sh sh Q\n"
                       "q BT 7 Tr /F1 44 Tf 30 60 Td (Pic) Tj ET 140 0 0 60 20 50 cm /Im Do Q\n");
}

// Background removal never touches text: light words stay light.
ConstructPage light_text_on_dark() {
  return on_background("light_text_on_dark", {}, "0 0 0.35 rg 0 0 200 200 re f\n",
                       "1 1 0.6 rg BT /F1 30 Tf 30 100 Td (Light) Tj ET 1 0.4 0.4 rg 30 140 60 20 "
                       "re f\n");
}

// A fill in the /None separation marks nothing: not over the red bar
// beneath it, in any mode.
ConstructPage separation_none() {
  Parts p;
  p.resources =
      "/ColorSpace << /N0 [/Separation /None /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 "
      "[1] /C1 [0] /N 1 >>] >>";
  ConstructPage row{
      "separation_none",
      file(p, std::string(kMarks) +
                  "q 1 0 0 rg 20 100 160 20 re f Q\n/N0 cs 1 sc 10 40 180 120 re f\n" + kWord)};
  return row;
}

}  // namespace

const std::vector<ConstructPage>& background_pages() {
  static const std::vector<ConstructPage> pages = {
      cmyk_fills(),         spot_fills(),          lab_fills(),
      icc_fills(),          type3_on_background(), text_clips(),
      soft_mask(),          transfer_function(),   gradient_and_clipped_picture(),
      light_text_on_dark(), separation_none(),
  };
  return pages;
}

const std::vector<ConstructPage>& oracle_pages() {
  static const std::vector<ConstructPage> pages = [] {
    std::vector<ConstructPage> all = construct_pages();
    all.insert(all.end(), background_pages().begin(), background_pages().end());
    return all;
  }();
  return pages;
}

}  // namespace enginetest
