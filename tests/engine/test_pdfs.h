// Small PDFs for the engine tests, written as text with a correct xref so
// that every checker (qpdf, poppler, PDFium) reads them without repair.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace enginetest {

namespace fs = std::filesystem;

struct TestPage {
  std::string label;      // drawn in Helvetica near the top-left corner
  float width = 595.0f;   // media box in points
  float height = 842.0f;
  int rotate = 0;         // the page's /Rotate
};

struct TestPdfOptions {
  std::string outline_title;  // non-empty: one outline item pointing at page 1
  bool with_annotation = false;  // a filled text widget on page 1
};

// Writes the pages to path (parents created).
void write_test_pdf(const fs::path& path, const std::vector<TestPage>& pages,
                    const TestPdfOptions& options = {});

// Pages labelled prefix+"1", prefix+"2", ... of A4 size.
void write_labelled_pdf(const fs::path& path, const std::string& prefix, int count);

// A tiny PNG (solid colour) for letterhead tests.
void write_test_png(const fs::path& path, int width, int height, unsigned char r, unsigned char g,
                    unsigned char b);

}  // namespace enginetest
