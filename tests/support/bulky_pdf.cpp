/*
 * Builds a multi-page PDF whose content streams are mostly comment lines of hex digits from a
 * pseudo-random step. These lines draw nothing but add size that does not compress well. Each page
 * shows only the black text "Big<k>". Object 2, the page tree, is written last, once the list of
 * kids is known.
 */
#include "support/bulky_pdf.h"

#include <cstdint>
#include <vector>

#include "support/stream_object.h"
#include "util/test_pdf_writer.h"

namespace testsupport {

std::string bulky_pdf(int pages, int lines) {
  std::string padding;
  uint32_t x = 12345;
  for (int line = 0; line < lines; ++line) {
    // '%' makes the line a comment in the content stream. With 64 digits and '\n', each line is 66
    // bytes.
    padding += '%';
    for (int i = 0; i < 64; ++i) {
      x = x * 1103515245u + 12345u;
      // A linear congruential step; bits 16 to 19 of the state pick the digit.
      padding += "0123456789abcdef"[(x >> 16) & 15];
    }
    padding += '\n';
  }
  // 1 catalog, 2 pages, 3 font; page k at 4 + 2k, its content after it.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (int k = 0; k < pages; ++k) {
    // Page k is object 4 + 2k and its content is the object after it: k = 0 gives 4 and 5, k = 1
    // gives 6 and 7. Every page carries the same padding.
    const int page = 4 + 2 * k;
    kids += std::to_string(page) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                      std::to_string(page + 1) + " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
    const std::string data =
        padding + "BT /F1 24 Tf 72 700 Td (Big" + std::to_string(k + 1) + ") Tj ET";
    objects.push_back(testsupport::stream_object(data));
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  return util::pdf_file_from_objects(objects);
}

}  // namespace testsupport
