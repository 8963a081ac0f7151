#include "support/awkward_pdfs.h"

#include "util/test_pdf_writer.h"

namespace testsupport {

std::string one_page_pdf(const std::string& label, const std::string& font,
                         const std::string& line_width) {
  const std::string content = "q /GS1 gs 0 0 1 rg 72 600 100 100 re f Q BT " + font +
                              " 24 Tf 72 720 Td (" + label + ") Tj ET";
  return util::pdf_file_from_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << " + font +
          " 5 0 R >> /ExtGState << /GS1 << /LW " + line_width + " >> >> >> /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  });
}

std::string with_update(const std::string& pdf, const std::string& subsections,
                        std::string trailer) {
  const size_t keyword = pdf.rfind("startxref");
  const std::string prev = std::to_string(std::stoull(pdf.substr(keyword + 9)));
  for (size_t at = trailer.find("PREV"); at != std::string::npos; at = trailer.find("PREV"))
    trailer.replace(at, 4, prev);
  const std::string section = std::to_string(pdf.size());
  return pdf + "xref\n" + subsections + "trailer\n" + trailer + "\nstartxref\n" + section +
         "\n%%EOF\n";
}

}  // namespace testsupport
