/*
 * Writes a file PDFium saved, either repacked by qpdf with object streams or as its bytes stand.
 * qpdf parses the bytes in memory. When the parse raises no warnings and finds the expected page
 * count, qpdf writes the file to out, and that result is kept only if it is no larger than the
 * input. Otherwise write_as_saved overwrites out with the original bytes.
 */
#include "engine/packed_write.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/qpdf_write.h"
#include "pdfium/qpdf_file.h"
#include "util/fd_io.h"
#include "util/os_error.h"

namespace engine {
namespace {

util::Status write_as_saved(const std::vector<uint8_t>& bytes, const std::filesystem::path& out) {
  const int error = util::write_new_or_truncate(
      out, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, 0600);
  // A refused write becomes an error that names the output's folder.
  if (error != 0) return util::os_error(error, {}, out.parent_path());
  return util::Ok{};
}

}  // namespace

util::Result<bool> write_packed_or_as_saved(const std::vector<uint8_t>& bytes, uint32_t pages,
                                            const std::filesystem::path& out) {
  const std::string_view file(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  bool readable = false;
  {
    std::unique_ptr<QPDF> pdf = pdfium::open_qpdf_bytes(file);
    try {
      readable =
          pdf && !pdf->anyWarnings() && pdf->getAllPages().size() == pages && !pdf->anyWarnings();
    } catch (const std::exception&) {
      readable = false;
    }
    if (readable) {
      auto written = write_qpdf(
          *pdf, out, [](QPDFWriter& w) { w.setObjectStreamMode(qpdf_o_generate); },
          "PDFium 存出的檔案無法以物件串流重寫：");
      // Only a full disk is returned at once. Any other failure of qpdf falls back to the plain
      // bytes.
      if (!written && written.error().kind == util::ErrorKind::kDiskFull) return written.error();
      readable = written.ok() && !pdf->anyWarnings();
    }
  }
  if (readable) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(out, ec);
    // A packed file no larger than the input stays, and the answer is false.
    if (!ec && size <= bytes.size()) return false;
  }
  if (auto plain = write_as_saved(bytes, out); !plain) return plain.error();
  // A packed file that came out larger has just been overwritten, and the answer is still false.
  // The answer is true only when qpdf did not read or write the file cleanly.
  return !readable;
}

}  // namespace engine
