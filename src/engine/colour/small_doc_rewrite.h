// PDFium's object rewrite of a few pages of a file qpdf's library holds,
// in a small document of their own: PDFium regenerates a page at a cost
// that grows with its document. What PDFium wrote is brought back into the
// file; objects it left as they were (fonts, for one) stay the file's own.
#pragma once

#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "engine/qpdf/object_copies.h"
#include "util/result.h"

namespace engine {

// The pages of `few` (indexes into `pages`) rewritten gray; the result
// lists those that need a gray picture of themselves (all of them when the
// small document cannot be made), the others are changed in `pdf`.
// Messages: PDFium's save.
util::Result<std::vector<int>> rewrite_in_small_document(QPDF& pdf,
                                                         std::vector<QPDFObjectHandle>& pages,
                                                         const std::vector<int>& few,
                                                         CopiedStreams& copied);

}  // namespace engine
