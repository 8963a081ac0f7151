// What PDFium's object rewrite of a page would lose.
//
// PDFium regenerates a changed page's content from its page objects, and
// that content holds less than the page drew: inline pictures are left
// out, a fill or stroke in a pattern (a shading or a tiling, coloured or
// not) comes back as a plain colour, and a content stream PDFium cannot
// decode comes back empty, and a fill in a colour space that paints
// nothing (a /None separation) comes back black. Such a page never takes the rewrite; in
// grayscale it becomes a gray picture of what the window shows.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

namespace engine {

// Whether the page's own content draws an inline picture or paints with a
// pattern, or cannot be read whole: a content object that is missing (an
// object the file's last update deleted, which PDFium may still draw from
// an older copy), not a stream, or not decodable. A page without content
// loses nothing.
bool rewrite_loses_marks(QPDFObjectHandle page);

}  // namespace engine
