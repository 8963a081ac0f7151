// Web pages, plain-text files and images to PDF through a headless browser.
//
// Text files and images are wrapped in a small A4 page first; HTML pages get
// a base address and an A4 page rule in their head; web archives and UTF-16
// pages are printed as they are. The browser (Chromium or Chrome or Edge)
// runs in its own process group with a fresh profile, is killed as a group at
// the time-out, and never gets --allow-file-access-from-files: with it, a
// page's script could read local files into the PDF. Only a complete PDF is
// accepted. The browser gets a UTF-8 character set (platform/utf8_locale.h):
// without one, it prints a page under a path outside ASCII blank.
// Blocks the calling thread; any thread; calls may run side by side.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace web {

namespace fs = std::filesystem;

// How a source reaches the browser, by its extension: an image or a text file
// wrapped in a page, a web archive as it is, anything else as HTML.
enum class SourceKind { kImage, kText, kWebArchive, kHtml };
SourceKind source_kind(const fs::path& source);

// Pages saved as UTF-16 are printed as they are, without the head block.
bool starts_with_utf16_bom(std::string_view bytes);

util::Status convert_with_browser(const fs::path& source, const fs::path& dest, int timeout_s);

// ZEDID_BROWSER when set (empty: none); else microsoft-edge, google-chrome,
// chromium, chromium-headless-shell on PATH, then /usr/lib/chromium.
std::optional<fs::path> find_browser();

// Writes bytes to path (created or truncated); the error is the system's text.
util::Result<fs::path> write_file_or_text(const fs::path& path, std::string_view bytes);

// Just after the first ">" at or after pos.
std::optional<size_t> find_tag_end(std::string_view text, size_t pos);

// The pieces, for tests.
std::string decode_text_file(std::string_view bytes);
std::string text_page(std::string_view bytes);
std::string image_page(const fs::path& image, bool landscape);
// The content with "<base href><style>@page{size:A4}</style>" after the
// first "<head…>" tag within the first 4,096 bytes, else at the start.
std::string html_with_head_block(std::string_view content, const fs::path& source);
std::vector<std::string> browser_arguments(const fs::path& browser, const fs::path& profile,
                                           const fs::path& output, const fs::path& page,
                                           bool as_root);

}  // namespace web
