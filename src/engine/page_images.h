// Page-image export: every page of a finished PDF as one PNG or JPEG file.
//
// Pages are drawn at the asked resolution with the longer side capped at
// 12000 pixels. Each picture is encoded in memory, written under a temporary
// name in the target folder and then moved to a free name there, so a failed
// write leaves no partial picture and no file that appeared meanwhile is ever
// replaced. Pictures written before a failure stay. Any thread; PDFium calls
// take the engine lock one operation at a time, encoding and writing run
// outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/document_ops.h"
#include "util/result.h"

namespace engine {

inline constexpr double kMaxImageSide = 12000.0;
inline constexpr int kJpegQuality = 90;

// Each side cut down to whole pixels, the longer one at most kMaxImageSide
// (pixel_size_at with that rule).
PixelSize export_pixel_size(PageSize page, uint32_t dpi);

// format 0: PNG (8-bit RGB, ".png"); any other value: JPEG at quality 90
// (".jpg"). One page: the stem alone; more: "<stem>_001" and on. Returns the
// paths written in page order. Messages: those of open_pdf_file and
// render_page_bitmap, "圖片建立失敗", "無法存檔：{}", "圖片存檔失敗：{}"; a
// full disk is said naming the folder (util::disk_full_error).
util::Result<std::vector<std::filesystem::path>> export_page_images(
    const std::filesystem::path& pdf, const std::filesystem::path& folder, const std::string& stem,
    uint8_t format, uint32_t dpi);

}  // namespace engine
