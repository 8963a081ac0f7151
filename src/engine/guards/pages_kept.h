// Whether a file qpdf wrote of another still holds what PDFium reads of
// it. qpdf goes on where it reads an object with a warning (or finds one
// freed that PDFium still reads) and writes the page without it: the page
// count stays, the page's content is gone.
#pragma once

#include <filesystem>

#include "engine/qpdf/qpdf_runner.h"
#include "util/result.h"

namespace engine {

inline constexpr const char* kPagesMissedText = "qpdf 讀取時有警告，寫出的頁面少了內容";

// True when PDFium counts as many pages in `written` as in `source`, and on
// each page at least the objects it reads on the source's page (flattening
// annotations or laying a letterhead under them only adds objects). True
// when PDFium cannot open the source (nothing to compare), false when it
// cannot open `written`.
bool pdfium_pages_kept(const std::filesystem::path& source, const std::filesystem::path& written);

// For a qpdf run on `input` as given (not on PDFium's copies) that warned:
// kPagesMissedText when the pages it wrote to `written` lack what PDFium
// reads of them, so that the caller's rounds go on with PDFium's copies
// (written_copies.h). Any other run passes unchecked.
util::Status check_warned_pages(const QpdfRun& run, bool on_copies,
                                const std::filesystem::path& input,
                                const std::filesystem::path& written);

}  // namespace engine
