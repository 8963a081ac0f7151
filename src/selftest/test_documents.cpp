/*
 * Builds the self-test's input files: PDFs are assembled from literal object bodies handed to
 * util::pdf_file_from_objects, and the mixed-orientation file comes from running two such PDFs
 * through the real output pipeline. Each write and read here throws SelftestAbort on failure.
 */
#include "selftest/test_documents.h"

#include "config/app_config.h"
#include "config/shared_types.h"
#include "engine/output_pipeline.h"
#include "platform/file_ops.h"
#include "selftest/harness.h"
#include "util/pdf_file_from_objects.h"
#include "util/result.h"

namespace selftest {

void write_bytes(const fs::path& path, const std::string& bytes) {
  auto r = platform::replace_file_whole(path, bytes);
  // The abort message names the path and the platform's error text, so a failed run shows which
  // file could not be written.
  if (!r.ok()) throw SelftestAbort("無法寫入測試檔 " + path.string() + "：" + r.error().text);
}

std::string read_bytes(const fs::path& path) {
  auto r = platform::read_file(path);
  if (!r.ok()) throw SelftestAbort("無法讀取 " + path.string() + "：" + r.error().text);
  return r.value();
}

void write_pdf_objects(const fs::path& path, const std::vector<std::string>& bodies) {
  write_bytes(path, util::pdf_file_from_objects(bodies));
}

// Objects 1 to 5 are fixed (catalog, page tree, font, outline root, outline item); page k is
// object 4+2k and its content stream 5+2k, so for n = 2 the pages are 6 and 8 and the streams 7
// and 9.
void write_test_pdf(const fs::path& path, int n, int w, int h, int r) {
  std::vector<std::string> objs;
  std::string kids;
  for (int k = 1; k <= n; ++k) {
    if (k > 1) kids += " ";
    kids += std::to_string(4 + 2 * k) + " 0 R";
  }
  objs.push_back("<</Type/Catalog/Pages 2 0 R/Outlines 4 0 R>>");
  objs.push_back("<</Type/Pages/Count " + std::to_string(n) + "/Kids[" + kids + "]>>");
  objs.push_back("<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
  objs.push_back("<</Type/Outlines/First 5 0 R/Last 5 0 R/Count 1>>");
  // Object 6 is always page 1, which is why the outline item can name it before any page body is
  // built.
  objs.push_back("<</Title(BM)/Parent 4 0 R/Dest[6 0 R/Fit]>>");
  for (int k = 1; k <= n; ++k) {
    std::string content = "BT /F 24 Tf 60 60 Td (P" + std::to_string(k) + ") Tj ET";
    objs.push_back("<</Type/Page/Parent 2 0 R/MediaBox[0 0 " + std::to_string(w) + " " +
                   std::to_string(h) + "]/Rotate " + std::to_string(r) +
                   "/Resources<</Font<</F 3 0 R>>>>/Contents " + std::to_string(5 + 2 * k) +
                   " 0 R>>");
    // Length counts only the drawing operators, not the newlines placed around them.
    objs.push_back("<</Length " + std::to_string(content.size()) + ">>stream\n" + content +
                   "\nendstream");
  }
  write_pdf_objects(path, objs);
}

void write_colour_pdf(const fs::path& path) {
  const std::string content =
      "0 0 1 rg 0 0 595 842 re f 1 0 0 rg BT /F 36 Tf 200 400 Td (P1) Tj ET";
  write_pdf_objects(path, {
                              "<</Type/Catalog/Pages 2 0 R>>",
                              "<</Type/Pages/Count 1/Kids[4 0 R]>>",
                              "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>",
                              "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 "
                              "842]/Resources<</Font<</F 3 0 R>>>>/Contents 5 0 R>>",
                              "<</Length " + std::to_string(content.size()) + ">>stream\n" +
                                  content + "\nendstream",
                          });
}

fs::path write_mixed_orientation_pdf(const fs::path& folder, const fs::path& portrait,
                                     const fs::path& landscape) {
  fs::path out = folder / "混.pdf";
  (void)engine::run_output_pipeline_plain({{portrait, 0, 0}, {landscape, 0, 0}},
                                          config::default_output_options(), out);
  return out;
}

}  // namespace selftest
