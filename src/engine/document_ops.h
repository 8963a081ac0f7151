// Document and page operations on PDFium.
//
// Every operation loads the binding (pdfium::load_pdfium_api), returns its
// fallback when the library is unavailable, and otherwise makes all its
// library calls inside one locked stretch, opening and closing any page it
// needs within it. Any thread may call any operation; none may be called
// while the caller holds the engine lock. File input and output happen
// outside the lock. The operations borrow the PdfDoc they are given.
//
// Page indexes are 0-based; page numbers in messages are 1-based. Lengths on
// the page are points (1/72 inch).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pdfium/pdfium_api.h"
#include "platform/image_codec.h"
#include "util/result.h"

namespace engine {

using pdfium::DocumentLogName;
using pdfium::PdfDoc;

// A rendered page: rows from the top, stride exactly width × 4, each pixel
// blue, green, red and a fourth byte (255) without meaning.
struct PageBitmap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
};

// A decoded picture (the codec's): rows from the top, each pixel red, green,
// blue, alpha.
using RgbaImage = platform::RgbaImage;

// Width and height in points.
struct PageSize {
  float width = 0;
  float height = 0;
};

// Where an image goes, in points, on the page as displayed (rotation
// applied): lower-left corner (x, y) from the lower-left corner of the
// page's box, displayed width w and height h.
struct PlaceRect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
};

// The page size used when a page cannot be read: A4.
inline constexpr PageSize kFallbackPageSize{595.0f, 842.0f};

// Render sizes: no bitmap larger than this is ever asked for, so a broken
// page box cannot request billions of pixels.
inline constexpr int32_t kMaxRenderSide = 32000;
// 12000 × 12000: the largest page image export asks for (576 MB of BGRx).
inline constexpr int64_t kMaxRenderPixels = int64_t{12000} * 12000;

struct PixelSize {
  int32_t width = 1;
  int32_t height = 1;
};

// The one rule for a page's size in pixels at a resolution: side = points ×
// dpi / 72, scaled down (proportions kept) so that no side passes max_side
// and, when max_pixels is not 0, the whole stays within max_pixels; then
// rounded as asked, each side at least 1. A page without area (a side of 0
// or less) or with a NaN or infinite size gives 1 × 1.
enum class PixelRounding { kNearest, kDown };
struct PixelSizeRule {
  double max_side = kMaxRenderSide;
  int64_t max_pixels = kMaxRenderPixels;  // 0: only the side cap
  PixelRounding rounding = PixelRounding::kNearest;
};
PixelSize pixel_size_at(PageSize page, double dpi, const PixelSizeRule& rule);

// For rendering: rounded to the nearest pixel within kMaxRenderSide and
// kMaxRenderPixels.
PixelSize render_size_for(PageSize page, double dpi);

// Reads the whole file, then load_pdf_from_bytes. Messages: "讀不到檔案：{}"
// with the system's error text, or those of load_pdf_from_bytes.
util::Result<PdfDoc> open_pdf_file(const std::filesystem::path& path);

// An empty document (no pages, no bytes).
util::Result<PdfDoc> new_pdf_doc();

// A new document whose sheets are sheet_width × sheet_height and carry up to
// across × down source pages each, in order. The source stays open and
// unchanged. Annotations are not carried over. Message: "併頁失敗".
util::Result<PdfDoc> import_pages_n_up(const PdfDoc& doc, float sheet_width, float sheet_height,
                                       size_t across, size_t down);

// Writes the complete file directly to path (create or truncate; a failed
// write can leave a partial file). Messages: "PDF 存檔失敗",
// "寫不出檔案：{}".
util::Status save_pdf_file(const PdfDoc& doc, const std::filesystem::path& path);

// Never fails: 0 when the library is unavailable.
uint32_t page_count(const PdfDoc& doc);

// Whether the open document has a security handler (it was encrypted, if
// only with an empty user password). False when the library is unavailable.
bool is_encrypted(const PdfDoc& doc);

// The displayed size (width and height exchanged for /Rotate 90 and 270);
// kFallbackPageSize when the page cannot be loaded.
PageSize page_size(const PdfDoc& doc, int page_index);

// The page's text; empty when there is none or it cannot be read.
std::string page_text(const PdfDoc& doc, int page_index);

// The Title entry; empty when absent or longer than PDFium's 1,022-byte
// buffer allows (a cut title is never returned).
std::string doc_title(const PdfDoc& doc);

// Renders the page, turned by its own rotation, stretched over width ×
// height pixels on white, annotations drawn. Messages: "第 {} 頁損壞",
// "記憶體不足" (also for sizes below 1 or past kMaxRenderPixels).
util::Result<PageBitmap> render_page_bitmap(const PdfDoc& doc, int page_index, int32_t width,
                                            int32_t height);

// Appends a page of width × height points. Message: "無法新增頁面".
util::Status add_blank_page(PdfDoc& doc, float width, float height);

// Places the image upright on the displayed page. Messages: "第 {} 頁損壞",
// "無法放入圖片".
util::Status place_image_on_page(PdfDoc& doc, int page_index, const RgbaImage& image,
                                 const PlaceRect& rect);

}  // namespace engine
