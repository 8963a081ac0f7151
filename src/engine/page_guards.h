// Checks and repairs of pages on their way through the output pipeline:
// annotations made part of the page content before pages are put on sheets,
// a usable visible area for every page that goes on a sheet, and page
// counts of the files that qpdf writes (a repair may silently drop pages).
//
// Each follows the lock protocol of document_ops.h: the engine lock is taken
// per page, never while reading or writing files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/nup/appearances_to_make.h"
#include "pdfium/pdfium_api.h"
#include "util/result.h"

namespace engine {

using pdfium::PdfDoc;

// The smallest side, in points, of a page that can go on a sheet.
inline constexpr float kMinSheetPageSide = 1.0f;

// Whether any page carries annotations.
bool has_annotations(const PdfDoc& doc);

// Gives every annotation that the window draws without an appearance of
// the file's own (a highlight, a square, ink...) the appearance PDFium
// makes for it, in the document's objects; answers whether any got one.
// qpdf's flattening then draws them as the window does, where it would
// drop them. A page that cannot be loaded is left as it is.
// `wanted` gives the appearances of polygons and polylines that have none,
// which PDFium does not make, and the pages whose form fields need the form
// layer (appearances_to_make.h).
bool make_annotation_appearances(PdfDoc& doc, const AppearancesToMake& wanted = {});

// Draws every annotation shown on screen into its page's content (PDFium's
// flattening, after the appearances above are made), page by page. A page that cannot be loaded:
// "第 {} 頁損壞"; one whose annotations cannot be drawn in: "第 {} 頁的註解無法併入頁面". Pages are
// changed in the document's objects: save and load it again before working on the pages further.
util::Status flatten_annotations(PdfDoc& doc);

// A page whose visible area is empty or not a number (a crop box outside the
// media box, or of zero width or height) shows as its media box instead.
// When the media box is empty as well: "第 {} 頁沒有可顯示的範圍，無法併頁".
// `abandon`, asked before each page, stops work whose result will not be
// used (with an error of no text).
util::Status give_pages_usable_size(PdfDoc& doc, const std::function<bool()>& abandon = {});

// The page count of a PDF file, opened with the password when one is given;
// 0 when the file cannot be read or opened, nullopt when it needs a password
// that was not given (or not taken), so the count cannot be known.
std::optional<uint32_t> file_page_count(const std::filesystem::path& path,
                                        const std::string& password = {});

}  // namespace engine
