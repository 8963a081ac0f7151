#include "self_reference_pages.h"

#include <string>
#include <utility>
#include <vector>

#include "construct_pages.h"
#include "support/stream_object.h"
#include "util/test_pdf_writer.h"

namespace enginetest {
namespace {

constexpr const char* kMarks = kConstructMarks;
constexpr const char* kWord = kConstructWordText;
constexpr const char* kRedBar = kConstructRedBar;

using testsupport::stream_object;

// Objects 1 catalog, 2 page tree, 3 page, 4 content, 5 Helvetica as /F1,
// the construct's own from 6 on.
struct Parts {
  std::string content;
  std::string resources = "/Resources << /Font << /F1 5 0 R >> >>";
  std::string contents = "4 0 R";
  std::string catalog_extra;
  std::vector<std::string> objects;
};

std::string file_of(const Parts& p) {
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R " + p.catalog_extra + " >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " + p.resources + " /Contents " +
          p.contents + " >>",
      stream_object("", kMarks + p.content + kRedBar + kWord),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  };
  bodies.insert(bodies.end(), p.objects.begin(), p.objects.end());
  return util::pdf_file_from_objects(bodies);
}

// A colour space that is an array of one item: itself; and a pattern
// space over it.
ConstructPage self_naming_space() {
  Parts p;
  p.resources =
      "/Resources << /Font << /F1 5 0 R >> /ColorSpace << /CS0 6 0 R /CS1 [/Pattern 6 0 R] "
      "/CS2 [/Pattern 7 0 R] >> >>";
  p.objects = {"[6 0 R]", "[8 0 R]", "[7 0 R]"};
  p.content =
      "q 0 0 1 rg /CS0 cs 0.5 sc 30 60 60 80 re f Q q /CS2 CS 0 0 1 RG 110 60 60 80 re S Q\n";
  return {"self_naming_space", file_of(p)};
}

// A gradient whose stitching function lists itself.
ConstructPage self_listing_function() {
  Parts p;
  p.resources =
      "/Resources << /Font << /F1 5 0 R >> /Shading << /Sh1 8 0 R >> /Pattern << /P1 << "
      "/PatternType 2 /Shading 8 0 R >> >> >>";
  p.objects = {
      "<< /FunctionType 3 /Domain [0 1] /Functions [7 0 R 6 0 R] /Bounds [0.5] "
      "/Encode [0 1 0 1] >>",
      "<< /FunctionType 2 /Domain [0 1] /C0 [1 0.75 0.75] /C1 [0.75 0.75 1] /N 1 >>",
      "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [20 0 180 0] /Function 6 0 R >>",
  };
  p.content = "q 20 100 160 50 re W n /Sh1 sh Q q /Pattern cs /P1 scn 20 40 160 50 re f Q\n";
  return {"self_listing_function", file_of(p), true};
}

// A spot colour whose tint transform is also a gradient's function.
ConstructPage shared_tint_function() {
  Parts p;
  p.resources =
      "/Resources << /Font << /F1 5 0 R >> /ColorSpace << /Spot [/Separation /Spot /DeviceRGB "
      "6 0 R] >> /Shading << /Sh1 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [20 0 180 0] "
      "/Function 6 0 R >> >> >>";
  p.objects = {"<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0.2 0.4 1] /N 1 >>"};
  p.content = "q 20 110 160 50 re W n /Sh1 sh Q q /Spot cs 1 sc 20 40 160 50 re f Q\n";
  return {"shared_tint_function", file_of(p), true};
}

// A page whose content array names an object the file does not hold:
// PDFium draws the page without it.
ConstructPage missing_content_part() {
  Parts p;
  p.contents = "[4 0 R 99 0 R 6 0 R]";
  p.objects = {stream_object("", "q 0 0 1 rg 30 60 140 40 re f Q\n")};
  ConstructPage page{"missing_content_part", file_of(p)};
  // poppler draws nothing of such a page; judged against the page as
  // PDFium reads it, the missing part left out.
  p.contents = "[4 0 R 6 0 R]";
  page.no_background = file_of(p);
  return page;
}

// A form that draws itself, and a tiling pattern whose cell paints with
// itself.
ConstructPage self_drawing_form() {
  Parts p;
  p.resources =
      "/Resources << /Font << /F1 5 0 R >> /XObject << /Fm1 6 0 R >> /Pattern << /T1 7 0 R >> "
      ">>";
  p.objects = {
      stream_object(
          "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /XObject << /Fm1 "
          "6 0 R >> >>",
          "0 0 1 rg 30 60 60 60 re f q 0.5 0 0 0.5 15 30 cm /Fm1 Do Q"),
      stream_object(
          "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 "
          "/Resources << /Pattern << /T1 7 0 R >> >>",
          "1 0.6 0.6 rg 0 0 10 10 re f /Pattern cs /T1 scn 10 10 10 10 re f"),
  };
  p.content = "/Fm1 Do q /Pattern cs /T1 scn 110 60 60 80 re f Q\n";
  return {"self_drawing_form", file_of(p), true};
}

// Resources that hold themselves, drawn by a form whose resources they are.
ConstructPage self_holding_resources() {
  Parts p;
  p.resources = "/Resources 6 0 R";
  p.objects = {
      "<< /Font << /F1 5 0 R >> /XObject << /Fm1 7 0 R >> /Resources 6 0 R >>",
      stream_object("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources 6 0 R",
                    "0 0.6 0 rg 30 60 140 40 re f"),
  };
  p.content = "/Fm1 Do\n";
  return {"self_holding_resources", file_of(p)};
}

// Outlines whose two items follow each other in a ring, a name tree, a
// number tree, a structure element and a parent tree that each lead back
// into themselves. (An item that is its
// own child as well makes qpdf's own outline reading, which the checks use,
// take minutes.)
ConstructPage looping_trees() {
  Parts p;
  p.catalog_extra =
      "/Outlines 6 0 R /Names << /Dests 8 0 R >> /PageLabels 9 0 R /PageMode /UseOutlines "
      "/StructTreeRoot 12 0 R /MarkInfo << /Marked true >>";
  p.objects = {
      "<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>",
      "<< /Title (Loop) /Parent 6 0 R /Next 11 0 R "
      "/Dest [3 0 R /Fit] >>",
      "<< /Kids [8 0 R 10 0 R] >>",
      "<< /Kids [9 0 R] >>",
      "<< /Names [(here) [3 0 R /Fit]] /Limits [(here) (here)] >>",
      "<< /Title (Back) /Parent 6 0 R /Prev 7 0 R /Next 7 0 R /Dest [3 0 R /Fit] >>",
      "<< /Type /StructTreeRoot /K 13 0 R /ParentTree 14 0 R >>",
      "<< /Type /StructElem /S /P /P 12 0 R /Pg 3 0 R /K [0 13 0 R] >>",
      "<< /Kids [14 0 R] >>",
  };
  p.content = "q 0 0 1 rg 30 60 140 40 re f Q\n";
  return {"looping_trees", file_of(p)};
}

}  // namespace

std::vector<ConstructPage> self_reference_pages() {
  return {self_naming_space(),    self_listing_function(), shared_tint_function(),
          missing_content_part(), self_drawing_form(),     self_holding_resources(),
          looping_trees()};
}

std::vector<ConstructPage> with_self_references(std::vector<ConstructPage> rows) {
  for (ConstructPage& row : self_reference_pages()) rows.push_back(std::move(row));
  return rows;
}

}  // namespace enginetest
