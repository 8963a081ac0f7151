// A page of a file qpdf's library holds made into a gray picture of itself.
//
// The picture is drawn by PDFium from the page as the window shows it. A
// page keeps the annotations that need no drawing into it (those without
// an appearance, drawn by every viewer from their colours, made gray, and
// those whose appearances are gray, links among them): the picture then
// leaves them out, and the page keeps its boxes and its turn so that they
// stay where they were, the picture filling the page as displayed. A page
// without such annotations becomes upright at its displayed size.
#pragma once

#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "engine/colour/colour.h"
#include "engine/document_ops.h"

namespace engine {

// The page's content becomes `picture`; `kept` (one flag for each entry of
// its annotation list, or empty) says which annotations stay, and is used
// only when the picture left them out. `size` is the page's displayed size.
// Throws what qpdf throws.
void replace_by_picture(QPDF& pdf, QPDFObjectHandle page, const GrayPicture& picture, PageSize size,
                        const std::vector<bool>& kept);

}  // namespace engine
