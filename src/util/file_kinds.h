// Which input files the program can take in, and by which converter.
//
// The extension of a path is the text after the last "." of its last
// component; a name without ".", a name whose only "." is its first character
// (".txt") and ".." have none; "notes." has an empty one. Letter case is
// folded in ASCII, which is exact for every extension listed here. Pure except
// is_convertible_input, which asks the file system; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// The extension by the rule above, as it stands (no case folding).
std::optional<std::string> extension_of(std::string_view path);

enum class OfficeKind : uint8_t { kWord = 0, kExcel = 1, kPowerPoint = 2, kNone = 255 };

// Word: doc, docx, rtf; Excel: xls, xlsx, xlsm, csv; PowerPoint: ppt, pptx.
OfficeKind is_office_file(std::string_view path);

// "Word", "Excel", "PowerPoint"; empty for kNone.
std::string_view office_display_name(OfficeKind kind);

// Web pages, plain-text formats and images, converted by the headless browser.
bool is_browser_kind(std::string_view path);

// An existing regular file (links followed) that is an Office kind, a browser
// kind or a PDF.
bool is_convertible_input(std::string_view path);

}  // namespace util
