// Text and image overlays: watermark, page numbers, header and footer, and
// the stamp image, drawn on every page of an open document; and the image
// loader that the stamp and the letterhead share.
//
// Texts are drawn as filled paths from a system font's outlines (see
// engine/overlays/font_outlines.h), never as PDF text, so the page's own text stays
// the only text a reader extracts. The watermark's outline is stored once
// per document as a form XObject and every copy (every tile, every page)
// only refers to it, so a tiled watermark costs a few bytes per copy.
//
// Positions are in the page's displayed coordinates (its /Rotate applied,
// origin at the displayed lower-left corner), so overlays stand upright on
// the page as shown. Every operation takes the engine lock itself: never
// call one while holding it. Font and image files are read outside the lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "config/output_options.h"
#include "engine/document_ops.h"
#include "engine/overlays/boxes_in_view.h"
#include "engine/overlays/font_outlines.h"
#include "engine/qpdf/qpdf_runner.h"
#include "util/result.h"

namespace engine {

// Whether any overlay option is on.
bool wants_overlays(const config::OutputOptions& options);

// Draws every enabled overlay on every page, in the order watermark, stamp,
// header, footer, page number. The document changes in memory only; after a
// failure the pages already drawn keep their overlays. Messages:
// "找不到可用的字型", the image loader's, "第 {} 頁損壞", "無法寫入頁面",
// "無法放入圖片", or the binding's.
util::Status draw_text_overlays(PdfDoc& doc, const config::OutputOptions& options);

// The same on the pages whose entry in `only` is true (every page when
// `only` is empty).
util::Status draw_text_overlays_on(PdfDoc& doc, const config::OutputOptions& options,
                                   const std::vector<bool>& only);

// The same overlays on the PDF file at `pdf`, in place: they are drawn on
// the pages of a separate small document, one page per distinct overlay,
// and qpdf lays those over the file's pages (--overlay), so the cost grows
// with the pages alone and the file keeps its object streams, annotations
// and links. The watermark is one stored outline for the whole file. Pages
// whose trim box differs from the box the overlays are placed in (qpdf
// would fit and clip the sheet to the trim box) are drawn in the document
// instead. The file is only replaced when everything succeeded. Messages:
// draw_text_overlays's, qpdf's, and the system's for the work files.
// The result tells who wrote the file, for the caller's read-back: PDFium
// (some page drawn in the document), and qpdf's run when it laid sheets on;
// and the trim boxes to give back (boxes_in_view.h) of the pages that qpdf
// would have moved, which got their visible box first.
struct StampedFile {
  bool pdfium_wrote = false;
  QpdfRun qpdf;
  HeldBoxes held;
};
util::Result<StampedFile> stamp_text_overlays(const std::filesystem::path& pdf,
                                              const config::OutputOptions& options);

// Adds the segments (in displayed coordinates) to the page as one filled
// path (nonzero winding, not stroked) on top of everything, colour packed
// as red in the lowest byte, then green, blue, alpha. An empty list
// succeeds at once. Messages: "第 {} 頁損壞", "無法寫入頁面".
util::Status draw_glyph_paths(PdfDoc& doc, int page_index, const std::vector<PathSegment>& segments,
                              uint32_t colour);

// A PNG or JPEG file as 8-bit RGBA, recognised by its leading bytes.
// Messages: "讀不到圖片：{}" with the system's error text,
// "圖片格式不支援（請用 PNG 或 JPG）" (also for a decoding failure or a
// picture too large to hold).
util::Result<RgbaImage> load_image_rgba(const std::filesystem::path& path);

// The pieces below are exposed for tests.

inline constexpr uint32_t pack_colour(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

// trunc(percent × 255 / 100) within 0..255 (100 % is fully opaque).
uint32_t watermark_alpha(float percent);

struct Point {
  double x = 0;
  double y = 0;
};

// The centres of the copies of a tiled watermark of text width `text_width`
// at size `size`, turned by `angle_degrees`, on a displayed page of
// page_width × page_height: a grid along the turned text, every other row
// shifted by half a step, only centres within one text width of the page.
// Empty for a size of 0 or less or numbers that are not finite.
std::vector<Point> watermark_tile_centres(double page_width, double page_height, double size,
                                          double text_width, double angle_degrees);

// The header or footer text of one page: {頁} {總} {名稱} {日期} {時間}
// replaced in that order, every occurrence.
std::string expand_header_text(const std::string& text, uint32_t page_number, uint32_t page_total,
                               const std::string& doc_label, const std::tm& now);

// The left end of a text line of the given width: 12 mm from the left for
// position 0, 12 mm from the right for 2, centred for any other value.
double text_line_x(uint8_t position, double page_width, double text_width);

}  // namespace engine
