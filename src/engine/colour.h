// Grayscale and background removal on an open document.
//
// The colour work is not in this build yet: with neither option on these
// are never called; with one on, rewrite_page_colours refuses with a clear
// message, so an output never silently keeps colours the user asked to drop.
#pragma once

#include <vector>

#include "engine/document_ops.h"
#include "util/result.h"

namespace engine {

inline constexpr const char* kColourMissingText = "這個版本還不能轉灰階或去除背景";

// Rewrites the colours of every page's objects in place; the result lists
// the 0-based pages that still need a gray picture of themselves.
util::Result<std::vector<int>> rewrite_page_colours(PdfDoc& doc, bool gray, bool remove_background);

// Whether the page, drawn small, shows a coloured pixel; false when it
// cannot be drawn.
bool page_has_colour(const PdfDoc& doc, int page_index);

// Replaces the page by a gray picture of itself at the given resolution.
util::Status rebuild_page_as_gray_image(PdfDoc& doc, int page_index, int dpi);

}  // namespace engine
