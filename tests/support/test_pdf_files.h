// A test PDF (util::write_test_pdf) written to a file, for the tests that
// hand files to the engine, the window or the agent.
#pragma once

#include <filesystem>
#include <string>

#include "util/test_pdf_writer.h"

namespace testsupport {

// Writes `doc` to `path` (its folders made); returns `path`.
std::filesystem::path write_pdf(const std::filesystem::path& path,
                                const util::TestPdfDocument& doc);

// The whole text of a PDF as poppler's pdftotext reads it (empty when it
// cannot).
std::string pdf_text(const std::filesystem::path& pdf);

}  // namespace testsupport
