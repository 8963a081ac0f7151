// Grayscale and background removal on an open document.
//
// Both work on the page objects first, so text stays text: fill and stroke
// colours become their luma, images are turned gray pixel by pixel, and
// (background removal) large filled paths become white. What that cannot
// reach in grayscale (shadings, form objects that draw anything but gray
// paths and text, masked images, images PDFium
// cannot hand out, colour that only shows when the page is drawn) is left
// to a raster rebuild: the page is replaced, in place, by a gray picture of
// itself.
//
// Images with a soft mask or a mask are never rewritten: giving PDFium new
// pixels for an image drops its mask, and a transparent logo would become a
// box. Their pages go to the rebuild instead, whose render sees the mask.
//
// PDFium regenerates a changed page's content inside the whole document,
// at a cost that grows with the document, so a long document is never
// rewritten page by page that way: the output pipeline's colour stage
// (colour_file.h) edits content streams through qpdf's library and gives
// PDFium only small documents of the pages that need its object rewrite.
//
// Each operation takes the engine lock itself (once per page at most);
// never call one while holding it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "engine/colour/gray_content.h"
#include "engine/document_ops.h"
#include "util/result.h"

namespace engine {

inline constexpr const char* kRebuildFailedText = "無法重建頁面";

// The longest side of a rebuilt page's picture, whatever its size and
// resolution: a 200-inch page at 200 dpi would need billions of bytes.
inline constexpr int32_t kMaxRebuildSide = 12000;

// (299 R + 587 G + 114 B + 500) / 1000.
inline constexpr uint32_t luma(uint32_t r, uint32_t g, uint32_t b) {
  return (299 * r + 587 * g + 114 * b + 500) / 1000;
}

// A pixel counts as coloured when its largest and smallest components lie
// 25 or more apart.
inline constexpr bool pixel_is_coloured(uint8_t r, uint8_t g, uint8_t b) {
  const uint8_t hi = r > g ? (r > b ? r : b) : (g > b ? g : b);
  const uint8_t lo = r < g ? (r < b ? r : b) : (g < b ? g : b);
  return hi - lo >= 25;
}

// Rewrites the colours of every page's objects in place; the result lists,
// ascending, the 0-based pages that still need a gray picture of themselves
// (always empty of marked pages when gray is off, except pages whose
// content could not be regenerated). Messages: "第 {} 頁損壞", the binding's.
// `failed`, when given, gets the index of the page that failed.
util::Result<std::vector<int>> rewrite_page_colours(PdfDoc& doc, bool gray, bool remove_background,
                                                    int* failed = nullptr);

// Whether the page, drawn at 36 dpi with its annotations, shows a coloured
// pixel; false when it cannot be drawn.
bool page_has_colour(const PdfDoc& doc, int page_index);

// How many pages page_has_colour has drawn in this process.
uint64_t colour_check_drawings();

// PDFium's reading of each colour, as the object rewrite would see it;
// nullopt when the probe cannot be read.
std::optional<std::map<WrittenColour, ReadColour>> pdfium_colour_readings(
    const std::set<WrittenColour>& colours);

// A gray picture of a page, one byte a pixel, rows from the top.
struct GrayPicture {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> levels;
  bool annotations_left_out = false;
};

// The page drawn as rebuild_page_as_gray_image draws it (size
// rebuild_pixel_size at dpi, annotations drawn), each pixel its luma.
// `left_out`, when it has one flag for each entry of the page's
// annotation list as PDFium reads it, says which of them are not drawn:
// they are taken off the page in `doc` first, and the picture says so
// (annotations_left_out); with another count every one is drawn.
// Messages: those of render_page_bitmap.
util::Result<GrayPicture> gray_picture_of_page(PdfDoc& doc, int page_index, int dpi,
                                               const std::vector<bool>& left_out = {});

// Replaces the page's content by a gray picture of it drawn at dpi (longest
// side at most kMaxRebuildSide pixels). The page keeps its place and its
// identity in the document (bookmarks and links to it stay valid); it
// becomes upright (rotation 0) at its displayed size, and its annotations,
// drawn into the picture, are removed. Messages: those of
// render_page_bitmap and place_image_on_page, "無法重建頁面".
util::Status rebuild_page_as_gray_image(PdfDoc& doc, int page_index, int dpi);

// The pixel size of a rebuild: trunc(side × dpi / 72), at least 1, scaled
// down to fit kMaxRebuildSide and the render pixel limit.
PixelSize rebuild_pixel_size(PageSize page, int dpi);

}  // namespace engine
