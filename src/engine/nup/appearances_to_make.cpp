/*
 * Opens the file with qpdf's library and walks each page's /Annots once. For each polygon and
 * polyline without /AP, it builds content that draws the shape from its vertices, and it notes the
 * pages whose widgets need the form layer to make an appearance. A failed open, any exception, or
 * more than kMostAnnotations annotations gives an empty result, with field_pages nullopt.
 */
#include "engine/nup/appearances_to_make.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "engine/overlays/overlay_sheets.h"
#include "pdfium/qpdf_file.h"

namespace engine {
namespace {

// Annotations looked at in all, past which the rest stay as they are.
constexpr size_t kMostAnnotations = 100'000;

// The colour operator for a colour array of 1, 3 or 4 numbers (gray, RGB,
// CMYK), stroking or not; none for another length (no colour: not drawn).
std::optional<std::string> colour_op(QPDFObjectHandle colour, bool stroke) {
  // For example, a stroking colour [1 0 0] gives three numbers followed by RG, and one number
  // gives G. An empty array has no operator and gives nullopt.
  if (!colour.isArray()) return std::nullopt;
  const int n = colour.getArrayNItems();
  if (n != 1 && n != 3 && n != 4) return std::nullopt;
  std::string out;
  for (int i = 0; i < n; ++i) {
    QPDFObjectHandle c = colour.getArrayItem(i);
    if (!c.isNumber()) return std::nullopt;
    out += pdf_number(c.getNumericValue()) + " ";
  }
  out += n == 1 ? (stroke ? "G" : "g") : n == 3 ? (stroke ? "RG" : "rg") : (stroke ? "K" : "k");
  return out + "\n";
}

double border_width(QPDFObjectHandle annotation) {
  QPDFObjectHandle bs = annotation.getKey("/BS");
  // /BS /W is used first, then /Border's third number, else a width of 1. A border of [0 0 0]
  // gives width 0, which appearance_of draws without a stroke.
  if (bs.isDictionary() && bs.getKey("/W").isNumber()) return bs.getKey("/W").getNumericValue();
  QPDFObjectHandle border = annotation.getKey("/Border");
  if (border.isArray() && border.getArrayNItems() >= 3 && border.getArrayItem(2).isNumber())
    return border.getArrayItem(2).getNumericValue();
  return 1;
}

// The appearance's content; empty when it would draw nothing.
std::string appearance_of(QPDFObjectHandle annotation, bool closed) {
  QPDFObjectHandle vertices = annotation.getKey("/Vertices");
  // At least two points are needed. A trailing odd number is ignored, so seven numbers make three
  // points.
  if (!vertices.isArray() || vertices.getArrayNItems() < 4) return {};
  std::string path;
  const int n = vertices.getArrayNItems() / 2;
  for (int i = 0; i < n; ++i) {
    QPDFObjectHandle x = vertices.getArrayItem(2 * i), y = vertices.getArrayItem(2 * i + 1);
    if (!x.isNumber() || !y.isNumber()) return {};
    path += pdf_number(x.getNumericValue()) + " " + pdf_number(y.getNumericValue()) +
            (i ? " l\n" : " m\n");
  }
  if (closed) path += "h\n";
  const double width = border_width(annotation);
  // A width of zero or less means no stroke, even when /C is present.
  const std::optional<std::string> stroke =
      width > 0 ? colour_op(annotation.getKey("/C"), true) : std::nullopt;
  const std::optional<std::string> fill =
      closed ? colour_op(annotation.getKey("/IC"), false) : std::nullopt;
  if (!stroke && !fill) return {};
  std::string out = "q\n";
  if (stroke) out += *stroke + pdf_number(width) + " w\n1 j\n";
  if (fill) out += *fill;
  // With both a stroke and a fill, B fills and then strokes. The q/Q pair keeps the colour and
  // width set here from reaching the page's content.
  out += path + (stroke && fill ? "B\n" : stroke ? "S\n" : "f\n") + "Q\n";
  return out;
}

}  // namespace

AppearancesToMake appearances_to_make(const std::filesystem::path& pdf) {
  AppearancesToMake out;
  try {
    std::unique_ptr<QPDF> q = pdf_structure::open_qpdf_file(pdf);
    if (!q) return {};
    QPDFObjectHandle form = q->getRoot().getKey("/AcroForm");
    // With /NeedAppearances true, every page with a widget is a field page.
    const bool all_fields = form.isDictionary() && form.getKey("/NeedAppearances").isBool() &&
                            form.getKey("/NeedAppearances").getBoolValue();
    std::vector<int> field_pages;
    size_t looked_at = 0;
    const std::vector<QPDFObjectHandle>& pages = q->getAllPages();
    for (size_t p = 0; p < pages.size(); ++p) {
      QPDFObjectHandle annots = QPDFObjectHandle(pages[p]).getKey("/Annots");
      if (!annots.isArray()) continue;
      const int count = annots.getArrayNItems();
      bool fields = false;
      for (int k = 0; k < count; ++k) {
        // Past the bound, the whole result is empty rather than partial.
        if (++looked_at > kMostAnnotations) return {};
        QPDFObjectHandle a = annots.getArrayItem(k);
        if (!a.isDictionary()) continue;
        QPDFObjectHandle subtype = a.getKey("/Subtype");
        if (!subtype.isName()) continue;
        // This is checked before the /AP skip, so a widget without an appearance still marks its
        // page.
        if (subtype.getName() == "/Widget") fields = fields || all_fields || !a.hasKey("/AP");
        if (a.hasKey("/AP")) continue;
        const bool polygon = subtype.getName() == "/Polygon";
        if (!polygon && subtype.getName() != "/PolyLine") continue;
        std::string content = appearance_of(a, polygon);
        if (!content.empty()) out.polygons[{static_cast<int>(p), k}] = std::move(content);
      }
      // Pages are visited in order, so field_pages stays ascending.
      if (fields) field_pages.push_back(static_cast<int>(p));
    }
    out.field_pages = std::move(field_pages);
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

}  // namespace engine
