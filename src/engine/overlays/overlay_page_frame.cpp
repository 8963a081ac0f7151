#include "engine/overlays/overlay_page_frame.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace engine {

PageFrame page_frame(const pdfium::PdfiumApi& api, pdfium::FPDF_PAGE page) {
  const int rotation = api.FPDFPage_GetRotation(page);
  float left = 0, bottom = 0, right = 0, top = 0;
  const bool cropped = api.FPDFPage_GetCropBox(page, &left, &bottom, &right, &top);
  float ml = 0, mb = 0, mr = 0, mt = 0;
  const bool has_media = api.FPDFPage_GetMediaBox(page, &ml, &mb, &mr, &mt);
  // Boxes are read as written: a top corner may come first ([0 792 612 0]).
  auto order = [](float& l, float& b, float& r, float& t) {
    if (l > r) std::swap(l, r);
    if (b > t) std::swap(b, t);
  };
  order(left, bottom, right, top);
  order(ml, mb, mr, mt);
  if (cropped && has_media) {
    // The visible box is the crop box cut to the media box, as every reader
    // shows it; one that misses the media box shows nothing of its own.
    const PageBox seen{std::max(left, ml), std::max(bottom, mb), std::min(right, mr),
                       std::min(top, mt)};
    if (seen.l < seen.r && seen.b < seen.t)
      left = seen.l, bottom = seen.b, right = seen.r, top = seen.t;
  } else if (!cropped && has_media) {
    left = ml, bottom = mb, right = mr, top = mt;
  } else if (!cropped) {
    left = 0, bottom = 0;
    right = api.FPDF_GetPageWidthF(page);
    top = api.FPDF_GetPageHeightF(page);
    if (rotation % 2 != 0) std::swap(right, top);
  }
  PageFrame frame;
  frame.box = PageBox{left, bottom, right, top};
  frame.rotation = rotation;
  frame.width = api.FPDF_GetPageWidthF(page);
  frame.height = api.FPDF_GetPageHeightF(page);
  switch (rotation) {
    case 1:  // (right − y, bottom + x)
      frame.to_page = {0, 1, -1, 0, right, bottom};
      break;
    case 2:  // (right − x, top − y)
      frame.to_page = {-1, 0, 0, -1, right, top};
      break;
    case 3:  // (left + y, top − x)
      frame.to_page = {0, -1, 1, 0, left, top};
      break;
    default: frame.to_page = {1, 0, 0, 1, left, bottom}; break;
  }
  return frame;
}

}  // namespace engine
