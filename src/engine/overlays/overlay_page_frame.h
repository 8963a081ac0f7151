// Where an overlay lands on a page: the page's displayed frame (its box and
// /Rotate) and the affine maps overlays are placed through. Shared by the
// overlays drawn into a document and the overlay sheets qpdf lays on.
#pragma once

#include <cmath>
#include <string>

#include "engine/overlays/overlays.h"
#include "engine/pipeline_plan.h"
#include "pdfium/pdfium_api.h"

namespace engine {

// The messages both ways of drawing give for a page they cannot change.
inline constexpr const char* kWriteFailedText = "無法寫入頁面";

// x' = a x + c y + e, y' = b x + d y + f, as in a PDF matrix.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  Point apply(double x, double y) const { return {a * x + c * y + e, b * x + d * y + f}; }
  // this ∘ n: n first, then this.
  Affine after(const Affine& n) const {
    return {a * n.a + c * n.b, b * n.a + d * n.b,     a * n.c + c * n.d,
            b * n.c + d * n.d, a * n.e + c * n.f + e, b * n.e + d * n.f + f};
  }
  static Affine translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static Affine rotate(double radians) {
    const double cs = std::cos(radians), sn = std::sin(radians);
    return {cs, sn, -sn, cs, 0, 0};
  }
};

// The page's box and rotation: the map from displayed coordinates into the
// page's own space, and the displayed size.
struct PageFrame {
  Affine to_page;
  double width = 0;
  double height = 0;
  PageBox box;       // the crop box, else the media box, else (0, 0, w, h)
  int rotation = 0;  // quarter turns
};

// Reads the frame of a page; the caller holds the engine lock.
PageFrame page_frame(const pdfium::PdfiumApi& api, pdfium::FPDF_PAGE page);

}  // namespace engine
