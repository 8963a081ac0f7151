// Fixtures for the engine tests, made by the project's test PDF writer, and
// the program-wide set-up: one data folder whose components (PDFium, qpdf)
// stay in place for the whole test program, since the set-up runs once per
// process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/test_pdf_files.h"
#include "util/test_pdf_writer.h"

namespace enginetest {

namespace fs = std::filesystem;

using testsupport::write_pdf;

// count A4 pages whose only text is prefix + page number ("A1", "A2", ...).
util::TestPdfDocument labelled_pages(const std::string& prefix, int count);
void write_labelled_pdf(const fs::path& path, const std::string& prefix, int count);

// A solid-colour PNG.
void write_test_png(const fs::path& path, int width, int height, uint8_t r, uint8_t g, uint8_t b);

}  // namespace enginetest
