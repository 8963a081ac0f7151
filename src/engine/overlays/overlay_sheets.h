// A small PDF of overlay sheets, written directly: one page per distinct
// overlay, sized and turned like the pages it will lie on, whose content
// is filled paths and references to shared form and image objects. qpdf
// then lays each sheet over its pages (--overlay), which costs the same for
// every page however long the document is, where regenerating a page's
// content inside the document costs more the larger the document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/overlays/font_outlines.h"
#include "engine/pipeline_plan.h"

namespace engine {

// x' = a x + c y + e, y' = b x + d y + f, as in a PDF matrix.
struct SheetMatrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// PDF number text: at most four decimals, no trailing zeros, no "-0".
std::string pdf_number(double v);

// "x y m" ... "f": the segments mapped through m, filled with the nonzero
// rule in the packed colour (red lowest byte; alpha is the caller's gs).
// The first point is where a path starts; when the first segment is
// neither MoveTo nor LineTo the path starts at the origin (0, 0).
std::string fill_path_ops(const std::vector<PathSegment>& segments, const SheetMatrix& m,
                          uint32_t colour);

// The same without the colour: the path fills in the current colour.
std::string path_fill_ops(const std::vector<PathSegment>& segments, const SheetMatrix& m);

// "r g b rg" for the packed colour.
std::string fill_colour_op(uint32_t colour);

class SheetPdf {
 public:
  // A form object (BBox l b r t) drawing `content`, with `resources` (the
  // inside of a resource dictionary, may be empty). Returns its number.
  int add_form(const PageBox& bbox, const std::string& content, const std::string& resources);
  // An 8-bit image, 1 (gray) or 3 (RGB) samples per pixel, with an
  // optional 8-bit soft mask of the same size (empty: none).
  int add_image(uint32_t width, uint32_t height, int components, const std::string& samples,
                const std::string& alpha);
  // A page with the media box, /Rotate and content; `resources` as above.
  // Returns the 1-based page number.
  int add_page(const PageBox& media, int rotate, const std::string& content,
               const std::string& resources);
  int page_count() const { return static_cast<int>(pages_.size()); }
  // The whole file.
  std::string finish() const;

 private:
  int add_object(std::string body);
  int add_stream(const std::string& dict, const std::string& data);
  std::vector<std::string> objects_;  // object i + 3 (1 catalog, 2 page tree)
  std::vector<int> pages_;
};

}  // namespace engine
