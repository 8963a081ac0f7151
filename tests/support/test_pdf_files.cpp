/*
 * Writes test PDFs to disk and reads their text back with pdftotext, which prints to stdout
 * through "-". The command's exit status is ignored, so a failure shows only as missing text.
 */
#include "support/test_pdf_files.h"

#include "support/commands.h"
#include "support/test_env.h"
#include "util/test_pdf_writer.h"

namespace testsupport {

std::filesystem::path write_pdf(const std::filesystem::path& path,
                                const util::TestPdfDocument& doc) {
  write_file(path, util::write_test_pdf(doc));
  return path;
}

std::string pdf_text(const std::filesystem::path& pdf) {
  std::string out;
  run_command({"pdftotext", "-q", pdf.string(), "-"}, &out);
  return out;
}

}  // namespace testsupport
