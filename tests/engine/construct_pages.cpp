/*
 * Builds a catalogue of small one-page PDF files, each carrying one awkward construct: patterns,
 * hidden layers, annotations with and without appearances, form fields, Type 3 text, odd page
 * boxes, and broken or looping structure. Each builder fills a PageParts with content, resources
 * and extra objects and passes it to page_file, which writes objects 1 to 5 and appends the extras
 * from object 6 on. Hand-written references such as "6 0 R" therefore depend on the order in which
 * objects are pushed. Several builders also store, through with_white_fill, the same page redrawn
 * with its large fill in white. construct_pages builds the whole list once and passes it through
 * with_self_references.
 */
#include "construct_pages.h"

#include <zlib.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_DCT.hh>

#include <cstdint>
#include <string>
#include <vector>

#include "self_reference_pages.h"
#include "support/awkward_pdfs.h"
#include "support/stream_object.h"
#include "util/test_pdf_writer.h"

namespace enginetest {
namespace {

// Short local names for the header's shared pieces; most pages wrap their construct with kMarks
// before it and kWord after it, through with_marks.
constexpr const char* kMarks = kConstructMarks;
constexpr const char* kWord = kConstructWordText;
constexpr const char* kRedBar = kConstructRedBar;

using testsupport::stream_object;

// A page in five objects (1 catalog, 2 page tree, 3 page, 4 content,
// 5 Helvetica as /F1) and the construct's own from 6 on.
struct PageParts {
  std::string content;
  // Builders append to this with +=, so /F1 stays defined for the marks and word; type3_text
  // replaces it whole but names /F1 again.
  std::string resources = "/Font << /F1 5 0 R >>";
  std::string page_extra;
  std::string catalog_extra;
  std::string content_dict;  // more entries of the content stream's dictionary
  // upside_down_box swaps the y corners of this box, and the crop-box pages widen it to 500 × 400.
  std::string media_box = "[0 0 200 200]";
  // The looping constructs replace this list, while /Count in page_file stays 1.
  std::string kids = "[3 0 R]";
  // Appended in order, so entry n becomes object 6 + n.
  std::vector<std::string> objects;
};

// Object numbers follow position in bodies, as the PageParts comment lists them, so the five fixed
// bodies must stay in this order.
std::string page_file(const PageParts& p) {
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R " + p.catalog_extra + " >>",
      "<< /Type /Pages /Kids " + p.kids + " /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox " + p.media_box + " /Resources << " + p.resources +
          " >> /Contents 4 0 R " + p.page_extra + " >>",
      stream_object(p.content_dict, p.content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  };
  // Extras go after the fixed five so that the first of them is object 6.
  bodies.insert(bodies.end(), p.objects.begin(), p.objects.end());
  return util::pdf_file_from_objects(bodies);
}

std::string with_marks(const std::string& content) { return kMarks + content + kWord; }

// The row, with its page as background removal shows it: drawing `white`,
// its large fill made white.
ConstructPage with_white_fill(ConstructPage row, PageParts p, const std::string& white) {
  // p arrives by value, so only the content changes; the resources and extra objects stay, and the
  // white variant still defines its now-unused pattern or colour space.
  p.content = white;
  row.no_background = page_file(p);
  return row;
}

ConstructPage inline_image() {
  PageParts p;
  // ASCIIHex data for 4 × 2 RGB pixels: 8 groups of 6 hex digits, 24 bytes, with '>' ending the
  // data; cm stretches the image to 120 × 80 points at (40, 60).
  p.content = with_marks(
      "q 120 0 0 80 40 60 cm BI /W 4 /H 2 /CS /RGB /BPC 8 /F /AHx ID "
      "ff0000 00ff00 0000ff ffff00 ff00ff 00ffff 804000 008040> EI Q\n");
  return {"inline_image", page_file(p)};
}

// The fill covers 20..180 by 40..160 in the given colour, then the red bar, then the word in black
// inside q/Q so the black does not leak out; passing "1 g" gives the white variant.
std::string pattern_under_word(const std::string& colour) {
  return kMarks + colour + " 20 40 160 120 re f\n" + kRedBar +
         "q 0 g BT /F1 24 Tf 60 90 Td (Seen) Tj ET Q\n";
}

ConstructPage shading_pattern() {
  PageParts p;
  // An axial shading from x = 20 to x = 180, pale red to pale blue, extended at both ends, so the
  // whole 160-point-wide fill is painted.
  p.resources +=
      " /Pattern << /P1 << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB "
      "/Coords [20 0 180 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.75 0.75] "
      "/C1 [0.75 0.75 1] /N 1 >> /Extend [true true] >> >> >>";
  p.content = pattern_under_word("/Pattern cs /P1 scn");
  return with_white_fill({"shading_pattern", page_file(p)}, p, pattern_under_word("1 g"));
}

ConstructPage coloured_tiling() {
  PageParts p;
  p.resources += " /Pattern << /T1 6 0 R >>";
  // PaintType 1 is a coloured pattern: each 20 × 20 cell carries its own colours, two 10 × 10
  // squares in pale red and pale blue.
  p.objects.push_back(stream_object(
      "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 "
      "/Resources << >>",
      "1 0.6 0.6 rg 0 0 10 10 re f 0.6 0.6 1 rg 10 10 10 10 re f"));
  p.content = pattern_under_word("/Pattern cs /T1 scn");
  return with_white_fill({"coloured_tiling", page_file(p)}, p, pattern_under_word("1 g"));
}

ConstructPage uncoloured_tiling() {
  PageParts p;
  // PaintType 2 is uncoloured: the cell only marks an 8 × 8 square, and its colour comes from the
  // scn operands in the DeviceRGB base space, here green.
  p.resources += " /ColorSpace << /CS1 [/Pattern /DeviceRGB] >> /Pattern << /T1 6 0 R >>";
  p.objects.push_back(stream_object(
      "/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 "
      "/Resources << >>",
      "0 0 8 8 re f"));
  p.content = with_marks("/CS1 cs 0 0.6 0 /T1 scn 20 40 160 120 re f\n" + std::string(kRedBar));
  return with_white_fill({"uncoloured_tiling", page_file(p)}, p,
                         with_marks("1 g 20 40 160 120 re f\n" + std::string(kRedBar)));
}

ConstructPage hidden_layer() {
  PageParts p;
  // The one group, object 6, is listed under /OFF, so the red rectangle marked with /OC /L1 is
  // hidden in the default view.
  p.catalog_extra = "/OCProperties << /OCGs [6 0 R] /D << /OFF [6 0 R] /Order [6 0 R] >> >>";
  p.objects.push_back("<< /Type /OCG /Name (Hidden) >>");
  p.resources += " /Properties << /L1 6 0 R >>";
  p.content = with_marks("/OC /L1 BDC q 1 0 0 rg 30 60 140 100 re f Q EMC\n");
  return {"hidden_layer", page_file(p)};
}

ConstructPage annotations_with_appearance() {
  PageParts p;
  // Object 6 is the square with appearance 7, and object 8 is the highlight with appearance 9,
  // matching their positions in objects.
  p.page_extra = "/Annots [6 0 R 8 0 R]";
  p.objects = {
      "<< /Type /Annot /Subtype /Square /Rect [30 50 170 110] /C [1 0 0] /F 4 "
      "/AP << /N 7 0 R >> >>",
      stream_object("/Type /XObject /Subtype /Form /BBox [0 0 140 60]",
                    "1 0 0 RG 4 w 2 2 136 56 re S"),
      "<< /Type /Annot /Subtype /Highlight /Rect [40 130 160 150] /C [1 1 0] /F 4 "
      "/QuadPoints [40 150 160 150 40 130 160 130] /AP << /N 9 0 R >> >>",
      stream_object(
          "/Type /XObject /Subtype /Form /BBox [0 0 120 20] /Resources << /ExtGState << /M "
          "<< /BM /Multiply >> >> >>",
          "/M gs 0.9 0.8 0 rg 0 0 120 20 re f"),
  };
  // The page content holds only the marks and the word; all colour here lives in the annotation
  // appearances.
  p.content = with_marks("");
  return {"annotations_with_appearance", page_file(p)};
}

// None of these annotations has /AP, so a reader must draw each one from /C, /QuadPoints,
// /InkList, /L and /BS.
ConstructPage annotations_without_appearance() {
  PageParts p;
  const std::vector<std::string> annots = {
      "/Subtype /Highlight /Rect [20 150 100 170] /QuadPoints [20 170 100 170 20 150 100 150] "
      "/C [1 1 0]",
      "/Subtype /Underline /Rect [110 150 190 170] /QuadPoints [110 170 190 170 110 150 190 150] "
      "/C [0 0 1]",
      "/Subtype /StrikeOut /Rect [20 125 100 145] /QuadPoints [20 145 100 145 20 125 100 125] "
      "/C [1 0 0]",
      "/Subtype /Squiggly /Rect [110 125 190 145] /QuadPoints [110 145 190 145 110 125 190 125] "
      "/C [0 0.6 0]",
      "/Subtype /Square /Rect [20 70 70 115] /C [1 0 0] /BS << /W 3 >>",
      "/Subtype /Circle /Rect [80 70 130 115] /C [0 0 1] /BS << /W 3 >>",
      "/Subtype /Ink /Rect [140 70 190 115] /InkList [[145 75 185 110 145 110]] /C [0 0.5 0] "
      "/BS << /W 3 >>",
      "/Subtype /Line /Rect [20 40 190 60] /L [25 50 185 50] /C [1 0 0] /BS << /W 3 >>",
  };
  std::string refs;
  // Annotation i becomes object 6 + i, and its reference is built in the same pass, so /Annots
  // lists them in order.
  for (size_t i = 0; i < annots.size(); ++i) {
    // /F 4 sets the print flag.
    p.objects.push_back("<< /Type /Annot /F 4 " + annots[i] + " >>");
    refs += std::to_string(6 + i) + " 0 R ";
  }
  p.page_extra = "/Annots [" + refs + "]";
  p.content = with_marks("");
  return {"annotations_without_appearance", page_file(p)};
}

ConstructPage links() {
  PageParts p;
  p.page_extra = "/Annots [6 0 R 7 0 R]";
  // /Border [0 0 0] means no border is drawn, so the colour on this page comes from the blue
  // rectangle in the content; the second link's /Dest points back at this page, object 3.
  p.objects = {
      "<< /Type /Annot /Subtype /Link /Rect [30 60 170 100] /Border [0 0 0] /C [1 0 0] "
      "/A << /S /URI /URI (https://example.com/) >> >>",
      "<< /Type /Annot /Subtype /Link /Rect [30 110 170 150] /Border [0 0 0] /C [0 0 1] "
      "/Dest [3 0 R /Fit] >>",
  };
  p.content = with_marks("q 0 0 1 rg 30 60 140 40 re f Q\n");
  return {"links", page_file(p)};
}

ConstructPage form_field() {
  PageParts p;
  // The form defaults to black text, while the field's own /DA and its appearance draw blue text
  // on a /MK background colour.
  p.catalog_extra =
      "/AcroForm << /Fields [6 0 R] /DR << /Font << /Helv 5 0 R >> >> /DA (/Helv 0 Tf 0 g) >>";
  p.page_extra = "/Annots [6 0 R]";
  p.objects = {
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Seen) /DA (/Helv 18 Tf 0 0 1 rg) "
      "/F 4 /P 3 0 R /Rect [30 80 170 120] /MK << /BG [1 0.9 0.6] >> /AP << /N 7 0 R >> >>",
      stream_object(
          "/Type /XObject /Subtype /Form /BBox [0 0 140 40] /Resources << /Font << /Helv 5 0 "
          "R >> >>",
          "1 0.9 0.6 rg 0 0 140 40 re f /Tx BMC BT /Helv 18 Tf 0 0 1 rg 4 12 Td (Seen) Tj ET "
          "EMC"),
  };
  // Only the marks are drawn here, without kWord; the field shows "Seen" instead.
  p.content = kMarks;
  return {"form_field", page_file(p)};
}

ConstructPage type3_text() {
  PageParts p;
  p.resources = "/Font << /F1 5 0 R /T3 6 0 R >>";
  // Character code 97 maps to /sq, a glyph that fills an 800 × 800 square in 1000-unit glyph
  // space; d1 leaves its colour to the graphics state, so the text's red fill paints it, and at 20
  // Tf each glyph is 16 points wide with a 20-point advance.
  p.objects = {
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 "
      "0] /CharProcs << /sq 7 0 R >> /Encoding << /Type /Encoding /Differences [97 /sq] >> "
      "/FirstChar 97 /LastChar 97 /Widths [1000] /Resources << >> >>",
      stream_object("", "1000 0 0 0 1000 1000 d1 0 0 800 800 re f"),
  };
  p.content = with_marks("q 1 0 0 rg BT /T3 20 Tf 40 100 Td (aaaa) Tj ET Q\n");
  return {"type3_text", page_file(p), true};
}

ConstructPage upside_down_box() {
  PageParts p;
  // The y corners are given in reverse order; normalised, this is the same 200 × 200 square.
  p.media_box = "[0 200 200 0]";
  p.content = with_marks("q 1 0 0 rg 30 60 60 80 re f Q\n");
  return {"upside_down_box", page_file(p)};
}

ConstructPage rotated_page() {
  PageParts p;
  p.page_extra = "/Rotate 90";
  p.content = with_marks("q 1 0 0 rg 30 60 40 100 re f Q\n");
  return {"rotated_page", page_file(p)};
}

// The last update frees the content stream that the page still names.
ConstructPage freed_contents() {
  PageParts p;
  p.content = with_marks("q 1 0 0 rg 30 60 60 80 re f Q\n");
  // The update's cross-reference marks object 4 free with next generation 1, and /Size 6 covers
  // objects 0 to 5.
  return {
      "freed_contents",
      testsupport::with_update(page_file(p), "0 1\n0000000000 65535 f \n4 1\n0000000000 00001 f \n",
                               "<< /Size 6 /Root 1 0 R /Prev PREV >>")};
}

// One stream is the page's content and a stamp's appearance at once.
ConstructPage shared_stream() {
  PageParts p;
  // These entries make the content stream also valid as a form, so the stamp's /AP /N can name
  // object 4 directly.
  p.content_dict =
      "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /Font << /F1 5 0 R >> >>";
  p.page_extra = "/Annots [6 0 R]";
  p.objects = {
      "<< /Type /Annot /Subtype /Stamp /F 4 /Rect [110 110 180 180] /AP << /N 4 0 R >> >>"};
  p.content = with_marks("q 1 0 0 rg 30 60 60 40 re f Q\n");
  return {"shared_stream", page_file(p)};
}

// Flate data cut short: the drawing comes first, then a comment that the
// cut leaves unfinished.
ConstructPage broken_filter() {
  // The '%' opens a comment that runs to the end of the stream, so whatever the cut removes lies
  // inside the comment.
  std::string content = with_marks("q 1 0 0 rg 30 60 60 80 re f Q\n") + "%";
  // A fixed linear congruential seed makes the 4000 letters the same on every run, and their
  // randomness keeps the compressed data long enough to cut.
  uint32_t seed = 12345;
  for (int i = 0; i < 4000; ++i) {
    seed = seed * 1103515245u + 12345u;
    content += static_cast<char>('a' + (seed >> 16) % 26);
  }
  // compressBound gives an upper bound for the buffer; compress2 at level 9 then writes the real
  // length back into size.
  uLongf size = compressBound(content.size());
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(content.data()), content.size(), 9);
  // Drops the last 600 bytes, or halves the data when it is 600 bytes or shorter; for example,
  // 3100 compressed bytes keep 2500.
  packed.resize(size > 600 ? size - 600 : size / 2);
  // Built by hand because the stream dictionary must declare /FlateDecode over the truncated data.
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 5 0 R >> "
      ">> /Contents 4 0 R >>",
      stream_object("/Filter /FlateDecode", packed),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  };
  return {"broken_filter", util::pdf_file_from_objects(bodies)};
}

ConstructPage calgray_fill() {
  PageParts p;
  // A CalGray space with gamma 2.2, so the 0.5 fill is not a DeviceGray 0.5.
  p.resources += " /ColorSpace << /CG [/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>] >>";
  p.content = with_marks("q /CG cs 0.5 sc 20 60 160 80 re f Q\n" + std::string(kRedBar));
  return with_white_fill({"calgray_fill", page_file(p)}, p,
                         with_marks("q 1 g 20 60 160 80 re f Q\n" + std::string(kRedBar)));
}

ConstructPage indexed_image() {
  PageParts p;
  p.resources += " /XObject << /Im1 6 0 R >>";
  // Hival 3 gives four palette entries; the 2 × 2 image uses one byte per pixel with indices 0 to
  // 3.
  p.objects.push_back(
      stream_object("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace [/Indexed "
                    "/DeviceRGB 3 <ff0000 00ff00 0000ff ffff00>] /BitsPerComponent 8",
                    std::string("\x00\x01\x02\x03", 4)));
  p.content = with_marks("q 120 0 0 80 40 60 cm /Im1 Do Q\n");
  return {"indexed_image", page_file(p)};
}

// A JPEG drawn through a form, with a soft mask that lets its middle
// rows through: the picture is decoded and made gray where it stands.
ConstructPage masked_jpeg_in_form() {
  std::string rgb, alpha;
  // i % 16 is the column and i / 16 the row: columns 0 to 7 are reddish and 8 to 15 bluish, and
  // only rows 4 to 11 are opaque.
  for (int i = 0; i < 16 * 16; ++i) {
    rgb += i % 16 < 8 ? std::string("\xe0\x10\x10", 3) : std::string("\x10\x10\xe0", 3);
    alpha += (i / 16 >= 4 && i / 16 < 12) ? '\xff' : '\0';
  }
  // Pl_DCT encodes the 16 × 16 RGB samples as a JPEG into the Pl_Buffer; finish must run before
  // the buffer is read.
  Pl_Buffer out("jpeg");
  Pl_DCT dct("dct", &out, 16, 16, 3, JCS_RGB);
  dct.write(reinterpret_cast<const unsigned char*>(rgb.data()), rgb.size());
  dct.finish();
  auto jpeg = out.getBufferSharedPointer();
  PageParts p;
  p.resources += " /XObject << /Fm1 6 0 R >>";
  // The form (object 6) draws image 7 at 120 × 120 points from (40, 40); image 7 names object 8,
  // pushed third, as its soft mask.
  p.objects.push_back(stream_object(
      "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /XObject << /Im1 7 0 "
      "R >> >>",
      "q 120 0 0 120 40 40 cm /Im1 Do Q"));
  p.objects.push_back(stream_object(
      "/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8 /Filter /DCTDecode /SMask 8 0 R",
      std::string(reinterpret_cast<const char*>(jpeg->getBuffer()), jpeg->getSize())));
  p.objects.push_back(
      stream_object("/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceGray "
                    "/BitsPerComponent 8",
                    alpha));
  p.content = with_marks("/Fm1 Do\n");
  return {"masked_jpeg_in_form", page_file(p)};
}

// The page tree lists itself among its kids.
ConstructPage looping_tree() {
  PageParts p;
  // The root, object 2, lists itself after the page.
  p.kids = "[3 0 R 2 0 R]";
  p.content = with_marks("q 1 0 0 rg 30 60 60 80 re f Q\n");
  return {"looping_tree", page_file(p)};
}

// A page tree whose inner node lists the root among its kids.
ConstructPage looping_inner_node() {
  PageParts p;
  // The root leads to node 6, which lists the page and then the root again.
  p.kids = "[6 0 R]";
  p.objects = {"<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 2 0 R] /Count 1 >>"};
  p.content = with_marks("q 1 0 0 rg 30 60 60 80 re f Q\n");
  return {"looping_inner_node", page_file(p)};
}

// An inner node that lists itself after the page.
ConstructPage self_listing_node() {
  PageParts p;
  p.kids = "[6 0 R]";
  // Node 6 lists the page and then itself.
  p.objects = {"<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 6 0 R] /Count 1 >>"};
  p.content = with_marks("q 1 0 0 rg 30 60 60 80 re f Q\n");
  return {"self_listing_node", page_file(p)};
}

// The root lists the catalog among its kids.
ConstructPage catalog_among_kids() {
  PageParts p;
  // The catalog, object 1, appears after the page among the root's kids.
  p.kids = "[3 0 R 1 0 R]";
  p.content = with_marks("q 1 0 0 rg 30 60 60 80 re f Q\n");
  return {"catalog_among_kids", page_file(p)};
}

// The visible box lies off the middle of a larger page, which carries ink
// outside it that stays hidden.
ConstructPage off_centre_crop_box() {
  PageParts p;
  p.media_box = "[0 0 500 400]";
  p.page_extra = "/CropBox [250 150 450 350]";
  // The blue fills lie at x < 240 and y ≥ 360, both outside the crop box [250 150 450 350]; the cm
  // moves the 200 × 200 construct so it fills the crop box exactly.
  p.content = "q 0 0 1 rg 0 0 240 400 re f 0 360 500 40 re f Q\nq 1 0 0 1 250 150 cm\n" +
              with_marks("q 1 0 0 rg 30 60 60 80 re f Q\n") + "Q\n";
  return {"off_centre_crop_box", page_file(p)};
}

// The same, turned a quarter.
ConstructPage turned_off_centre_crop_box() {
  PageParts p;
  p.media_box = "[0 0 500 400]";
  p.page_extra = "/CropBox [250 150 450 350] /Rotate 90";
  p.content = "q 0 0 1 rg 0 0 240 400 re f 0 360 500 40 re f Q\nq 1 0 0 1 250 150 cm\n" +
              with_marks("q 1 0 0 rg 30 60 60 80 re f Q\n") + "Q\n";
  return {"turned_off_centre_crop_box", page_file(p)};
}

// A crop box far larger than the page: the page shows as its media box.
ConstructPage oversized_crop_box() {
  PageParts p;
  // The box reaches 150 points past the 200 × 200 media box on the left and right, and 100 points
  // past it at the top and bottom.
  p.page_extra = "/CropBox [-150 -100 350 300]";
  p.content = with_marks("q 1 0 0 rg 30 60 60 80 re f Q\n");
  return {"oversized_crop_box", page_file(p)};
}

// A signed form: a visible signature and two framed text fields, one
// without an appearance of its own (the reader is asked to make them).
ConstructPage signed_fields() {
  PageParts p;
  // /SigFlags 3 marks the form as signed and append-only; /NeedAppearances asks the reader to make
  // field appearances.
  p.catalog_extra =
      "/AcroForm << /Fields [6 0 R 8 0 R 10 0 R] /SigFlags 3 /NeedAppearances true "
      "/DR << /Font << /Helv 5 0 R >> >> /DA (/Helv 0 Tf 0 g) >>";
  p.page_extra = "/Annots [6 0 R 8 0 R 10 0 R]";
  // /F 132 is print (4) plus locked (128); field b has no /AP, so its border and gray background
  // must come from /MK; object 11 is a signature dictionary with an empty byte range.
  p.objects = {
      "<< /Type /Annot /Subtype /Widget /FT /Sig /T (sig) /F 132 /P 3 0 R /Rect [30 125 170 175] "
      "/V 11 0 R /AP << /N 7 0 R >> >>",
      stream_object("/Type /XObject /Subtype /Form /BBox [0 0 140 50]",
                    "0 0 0 RG 2 w 1 1 138 48 re S 0 0 0.5 RG 4 w 10 10 m 40 42 l 70 8 l 100 42 l "
                    "130 10 l S"),
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (a) /V (Seen) /DA (/Helv 12 Tf 0 g) /F 4 "
      "/P 3 0 R /Rect [20 70 100 105] /MK << /BC [0 0 0] >> /AP << /N 9 0 R >> >>",
      stream_object(
          "/Type /XObject /Subtype /Form /BBox [0 0 80 35] /Resources << /Font << /Helv 5 0 "
          "R >> >>",
          "0 0 0 RG 3 w 1.5 1.5 77 32 re S /Tx BMC BT /Helv 12 Tf 0 g 6 12 Td (Seen) Tj ET "
          "EMC"),
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (b) /V (Seen) /DA (/Helv 12 Tf 0 g) /F 4 "
      "/P 3 0 R /Rect [110 70 190 105] /MK << /BC [0 0 0] /BG [0.6 0.6 0.6] >> >>",
      "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
      "/ByteRange [0 0 0 0] /Contents <00> >>",
  };
  p.content = kMarks;
  return {"signed_fields", page_file(p)};
}

// A polygon and a polyline with no appearance of their own.
ConstructPage polygons_without_appearance() {
  PageParts p;
  p.page_extra = "/Annots [6 0 R 7 0 R]";
  // The polygon has a red border and a blue interior through /IC; the polyline is a green open
  // path, 5 points wide.
  p.objects = {
      "<< /Type /Annot /Subtype /Polygon /F 4 /Rect [25 55 105 145] "
      "/Vertices [30 60 100 60 100 140 30 140] /C [1 0 0] /IC [0 0 1] /BS << /W 4 >> >>",
      "<< /Type /Annot /Subtype /PolyLine /F 4 /Rect [115 55 185 145] "
      "/Vertices [120 60 180 100 120 140] /C [0 0.5 0] /BS << /W 5 >> >>",
  };
  p.content = with_marks("");
  return {"polygons_without_appearance", page_file(p)};
}

}  // namespace

const std::vector<ConstructPage>& construct_pages() {
  // A function-local static, so the files are built once, on the first call, and every caller
  // shares the same list.
  static const std::vector<ConstructPage> pages = with_self_references({
      inline_image(),
      shading_pattern(),
      coloured_tiling(),
      uncoloured_tiling(),
      hidden_layer(),
      annotations_with_appearance(),
      annotations_without_appearance(),
      links(),
      form_field(),
      type3_text(),
      upside_down_box(),
      rotated_page(),
      freed_contents(),
      shared_stream(),
      broken_filter(),
      calgray_fill(),
      indexed_image(),
      masked_jpeg_in_form(),
      looping_tree(),
      looping_inner_node(),
      self_listing_node(),
      catalog_among_kids(),
      off_centre_crop_box(),
      turned_off_centre_crop_box(),
      oversized_crop_box(),
      signed_fields(),
      polygons_without_appearance(),
  });
  return pages;
}

std::string construct_letterhead_pdf() {
  PageParts p;
  // A 0.6 gray bar, 140 × 4 points, near the top of the 200 × 200 page, with no marks or word.
  p.content = "q 0.6 g 30 182 140 4 re f Q\n";
  return page_file(p);
}

}  // namespace enginetest
