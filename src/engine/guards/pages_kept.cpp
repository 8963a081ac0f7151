/*
 * Compares what PDFium reads from a source with what it reads from a file qpdf wrote of it, page
 * by page. check_warned_pages runs that comparison only after a qpdf run on the original input
 * that warned.
 */
#include "engine/guards/pages_kept.h"

#include <cstdint>
#include <string>
#include <vector>

#include "engine/document_ops.h"
#include "pdfium/pdfium_api.h"
#include "util/log.h"

namespace engine {
namespace {

// PDFium's count of objects on each page; a page it cannot load counts -1.
std::vector<int> objects_per_page(const PdfDoc& doc) {
  const auto& binding = pdfium::load_pdfium_api();
  // Without PDFium both files count as empty, the sizes match, and the pages pass.
  if (!binding) return {};
  std::vector<int> counts(page_count(doc), -1);
  for (size_t i = 0; i < counts.size(); ++i) {
    // The lock is taken once per page and held while the page is loaded and its objects counted.
    pdfium::EngineLock lock(**binding);
    pdfium::ScopedPage page = pdfium::load_page(lock, doc, static_cast<int>(i));
    if (page) counts[i] = lock.api().FPDFPage_CountObjects(page.get());
  }
  return counts;
}

}  // namespace

bool pdfium_pages_kept(const std::filesystem::path& source, const std::filesystem::path& written) {
  std::vector<int> before, after;
  {
    auto doc = open_pdf_file(source);
    if (!doc) return true;
    before = objects_per_page(doc.value());
  }
  {
    auto doc = open_pdf_file(written);
    if (!doc) return false;
    after = objects_per_page(doc.value());
  }
  if (after.size() != before.size()) return false;
  // Any page with fewer objects fails, while more objects pass.
  for (size_t i = 0; i < before.size(); ++i)
    if (after[i] < before[i]) return false;
  return true;
}

util::Status check_warned_pages(const QpdfRun& run, bool on_copies,
                                const std::filesystem::path& input,
                                const std::filesystem::path& written) {
  if (!run.warned || on_copies || pdfium_pages_kept(input, written)) return util::Ok{};
  util::append_log(std::string(kPagesMissedText) + "：改用 PDFium 的副本");
  return util::make_error(kPagesMissedText);
}

}  // namespace engine
