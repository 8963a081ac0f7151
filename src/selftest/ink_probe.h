// The share of dark pixels in a region of a rendered page: how the cases see
// where a watermark, number or stamp landed without trusting the code that
// placed it.
#pragma once

#include "engine/document_ops.h"

namespace selftest {

// Region as fractions of the displayed page, y from the top. -1 when the
// page cannot be rendered; 0 for an empty region.
float ink_ratio_in_region(const engine::PdfDoc& doc, int page_index, float x0, float y0, float x1,
                          float y1);

}  // namespace selftest
