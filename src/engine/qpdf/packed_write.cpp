/*
 * Reads the saved bytes, opens them with qpdf, and writes them to `out` with object streams only
 * when qpdf read them without warnings and with the expected page count; the packed file is kept
 * when it is no larger, else `saved` is renamed over it.
 */
#include "engine/qpdf/packed_write.h"

#include <qpdf/Constants.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <system_error>

#include "engine/qpdf/qpdf_write.h"
#include "pdfium/qpdf_file.h"
#include "platform/file_ops.h"
#include "util/os_error.h"

namespace engine {

util::Result<bool> pack_saved_file(const std::filesystem::path& saved, uint32_t pages,
                                   const std::filesystem::path& out) {
  bool readable = false;
  uintmax_t saved_size = 0;
  {
    auto bytes = platform::read_file(saved);
    if (!bytes) return bytes.error();
    saved_size = bytes->size();
    std::unique_ptr<QPDF> pdf = pdf_structure::open_qpdf_bytes(bytes.value());
    try {
      // Warnings are checked again after the page tree is read, since reading it can add some.
      readable =
          pdf && !pdf->anyWarnings() && pdf->getAllPages().size() == pages && !pdf->anyWarnings();
    } catch (const std::exception&) {
      readable = false;
    }
    if (readable) {
      auto written = write_qpdf(
          *pdf, out, [](QPDFWriter& w) { w.setObjectStreamMode(qpdf_o_generate); },
          "PDFium 存出的檔案無法以物件串流重寫：");
      if (!written && written.error().kind == util::ErrorKind::kDiskFull) return written.error();
      readable = written.ok() && !pdf->anyWarnings();
    }
  }
  if (readable) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(out, ec);
    // E.g. 900,000 packed bytes against a 1,000,000-byte save keep the packed file.
    if (!ec && size <= saved_size) {
      std::filesystem::remove(saved, ec);
      return false;
    }
  }
  if (std::rename(saved.c_str(), out.c_str()) != 0)
    return util::os_error(errno, {}, out.parent_path());
  return !readable;
}

}  // namespace engine
