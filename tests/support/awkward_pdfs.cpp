/*
 * Builds small, deliberately odd PDFs as lists of object bodies. util::pdf_file_from_objects
 * numbers these by position from 1, so index i is object i + 1. one_page_objects is the shared
 * base: looping_count_pdf edits its page tree and adds a sixth object. doubling_form builds a
 * field tree whose kids repeat. with_update works on finished file text, appending a
 * cross-reference section that points back at the file's last one.
 */
#include "support/awkward_pdfs.h"

#include <cstddef>
#include <vector>

#include "support/stream_object.h"
#include "util/test_pdf_writer.h"

namespace testsupport {

namespace {

std::vector<std::string> one_page_objects(const std::string& label, const std::string& font,
                                          const std::string& line_width) {
  // Draws the blue square inside q/Q under the GS1 state, then the label at (72, 720). The font's
  // resource key is `font` itself, and it always refers to object 5.
  const std::string content = "q /GS1 gs 0 0 1 rg 72 600 100 100 re f Q BT " + font +
                              " 24 Tf 72 720 Td (" + label + ") Tj ET";
  return {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << " + font +
          " 5 0 R >> /ExtGState << /GS1 << /LW " + line_width + " >> >> >> /Contents 4 0 R >>",
      testsupport::stream_object(content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  };
}

}  // namespace

std::string one_page_pdf(const std::string& label, const std::string& font,
                         const std::string& line_width) {
  return util::pdf_file_from_objects(one_page_objects(label, font, line_width));
}

std::string looping_count_pdf(const std::string& label) {
  std::vector<std::string> objects = one_page_objects(label, "/F1", "1");
  // Index 1 is object 2, the page tree. Its /Count now refers to object 6, which is added next.
  objects[1] = "<< /Type /Pages /Kids [3 0 R] /Count 6 0 R >>";
  // Object 6 gives its own /Length as a reference to object 6.
  objects.push_back("<< /Length 6 0 R >>\nstream\n1\nendstream");
  return util::pdf_file_from_objects(objects);
}

std::string with_update(const std::string& pdf, const std::string& subsections,
                        std::string trailer) {
  const size_t keyword = pdf.rfind("startxref");
  // Takes the last startxref. stoull skips the whitespace after the 9-letter keyword and reads the
  // offset, and to_string writes it back without padding.
  const std::string prev = std::to_string(std::stoull(pdf.substr(keyword + 9)));
  // Every "PREV" is replaced. For example, "<< /Size 6 /Root 1 0 R /Prev PREV >>" with a previous
  // offset of 512 becomes "/Prev 512".
  for (size_t at = trailer.find("PREV"); at != std::string::npos; at = trailer.find("PREV"))
    trailer.replace(at, 4, prev);
  // The new table starts where the old file ends, so its offset is pdf.size().
  const std::string section = std::to_string(pdf.size());
  return pdf + "xref\n" + subsections + "trailer\n" + trailer + "\nstartxref\n" + section +
         "\n%%EOF\n";
}

std::string doubling_form(int levels) {
  const std::string content = "0 1 0 rg 0 0 100 100 re f";
  const std::string appearance = "1 0 0 rg 0 0 100 100 re f";
  // With levels = 3, the fields are objects 6, 7 and 8, and the widget is object 9.
  const int first_field = 6, widget = first_field + levels;
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R 6 0 R] >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Annots [" +
          std::to_string(widget) + " 0 R] >>",
      testsupport::stream_object(content),
      testsupport::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", appearance),
  };
  // Each field lists the next object twice. With levels = 3, 6→7→8→9 gives 2 × 2 × 2 = 8 paths
  // from field 6 to the widget, and the catalog lists field 6 twice on top of that.
  for (int n = first_field; n < widget; ++n) {
    const std::string kid = std::to_string(n + 1) + " 0 R";
    objects.push_back("<< /T (f" + std::to_string(n) + ") /Kids [" + kid + " " + kid + "] >>");
  }
  objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (w) /F 4 /P 3 0 R /Parent " +
                    std::to_string(widget - 1) +
                    " 0 R /Rect [100 0 200 100] /AP << /N 5 0 R >> >>");
  return util::pdf_file_from_objects(objects);
}

}  // namespace testsupport
