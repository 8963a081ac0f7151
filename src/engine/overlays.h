// Text and image overlays: watermark, page numbers, header and footer, and
// the stamp image, drawn on every page of an open document; and the image
// loader that the stamp and the letterhead share.
//
// The drawing itself is not in this build yet: draw_text_overlays succeeds
// without touching the document when no overlay is switched on, and refuses
// with a clear message when one is, so an output never silently lacks an
// overlay the user asked for.
#pragma once

#include <filesystem>

#include "config/output_options.h"
#include "engine/document_ops.h"
#include "util/result.h"

namespace engine {

inline constexpr const char* kOverlaysMissingText = "這個版本還不能加浮水印、頁碼、頁首頁尾或印章";

// Whether any overlay option is on.
bool wants_overlays(const config::OutputOptions& options);

// Draws every enabled overlay on every page. The document changes in memory
// only. Takes the engine lock itself; never call it while holding it.
util::Status draw_text_overlays(PdfDoc& doc, const config::OutputOptions& options);

// A PNG or JPEG file as 8-bit RGBA. Messages: "讀不到圖片：{}" with the
// system's error text, "圖片格式不支援（請用 PNG 或 JPG）".
util::Result<RgbaImage> load_image_rgba(const std::filesystem::path& path);

}  // namespace engine
