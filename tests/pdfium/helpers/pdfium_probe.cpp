// Runs the once-per-process set-up in a process of its own, for the tests.
//
//   pdfium_probe components        set up the components folder
//   pdfium_probe components-twice  the same, then again with the folder moved away
//   pdfium_probe binding LIBRARY   load LIBRARY as PDFium, twice, and ask the
//                                  document operations for their fallbacks
//   pdfium_probe open PDF          load PDFium from the components folder, open PDF
//   pdfium_probe checks PDF        the form-tree check and the annotation survey
//                                  on PDF (read whole), without PDFium
// Prints one line per finding.
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/document_ops.h"
#include "engine/guards/annotation_survey.h"
#include "pdfium/components.h"
#include "pdfium/form_tree.h"
#include "pdfium/pdfium_api.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "components" || mode == "components-twice") {
    const auto& first = pdfium::extract_embedded_components();
    if (!first) {
      std::printf("ERR %s\n", first.error().text.c_str());
      return 1;
    }
    std::printf("OK %s\n", first->c_str());
    if (mode == "components") return 0;
    // With the folder gone, a second call must still answer from memory.
    const fs::path folder = *first;
    const fs::path aside = folder.string() + ".aside";
    fs::rename(folder, aside);
    const auto& second = pdfium::extract_embedded_components();
    std::printf("SECOND %s %s\n", second ? second->c_str() : "ERR",
                fs::exists(folder) ? "touched" : "untouched");
    fs::rename(aside, folder);
    return 0;
  }
  if (mode == "binding" && argc == 3) {
    pdfium::use_pdfium_library_for_tests(argv[2]);
    for (int i = 0; i < 2; ++i) {
      const auto& b = pdfium::load_pdfium_api();
      std::printf("LOAD %s\n", b ? "OK" : b.error().text.c_str());
    }
    pdfium::PdfDoc none;
    engine::PageSize size = engine::page_size(none, 0);
    std::printf("COUNT %u\n", engine::page_count(none));
    std::printf("SIZE %g %g\n", size.width, size.height);
    std::printf("TEXT [%s] [%s]\n", engine::page_text(none, 0).c_str(),
                engine::doc_title(none).c_str());
    auto made = engine::new_pdf_doc();
    std::printf("NEW %s\n", made ? "OK" : made.error().text.c_str());
    return 0;
  }
  if (mode == "open" && argc == 3) {
    auto doc = engine::open_pdf_file(argv[2]);
    if (!doc) {
      std::printf("ERR %s\n", doc.error().text.c_str());
      return 1;
    }
    std::printf("PAGES %u\n", engine::page_count(*doc));
    return 0;
  }
  if (mode == "checks" && argc == 3) {
    std::string bytes;
    if (FILE* f = std::fopen(argv[2], "rb")) {
      char block[65536];
      for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, n);
      std::fclose(f);
    }
    const pdfium::FormTreeCheck form = pdfium::check_form_field_tree(bytes);
    std::printf("FORM %d %llu\n", static_cast<int>(form.verdict),
                static_cast<unsigned long long>(form.visits));
    std::printf("FLATTEN %d %d\n", engine::has_annotations_to_flatten_in(bytes) ? 1 : 0,
                engine::has_annotations_to_flatten(fs::path(argv[2])) ? 1 : 0);
    return 0;
  }
  return 2;
}
