// Whether the last bytes of a received PDF show a whole document.
//
// The end of a PDF (or of its last incremental update) is "%%EOF". Bytes
// after the last one can be harmless (some programs add padding or a stray
// trailer line), so a stream is taken as cut only when what follows the last
// "%%EOF" opens another update (an object, a cross-reference section or a
// trailer) that never reaches its own "%%EOF".
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace util {

enum class PdfTail {
  kComplete,
  kNoEof,      // no "%%EOF" in the bytes looked at
  kCutUpdate,  // an update begun after the last "%%EOF" and never ended
};

PdfTail check_pdf_tail(std::string_view tail);

// How many bytes at the end of a file check_pdf_tail looks at.
inline constexpr size_t kPdfTailBytes = 1024;

// Whether a file looks like a whole PDF: "%PDF-" at the start and a complete
// tail in its last kPdfTailBytes bytes. Reads only those two ends.
bool looks_like_complete_pdf(const std::filesystem::path& path);

}  // namespace util
