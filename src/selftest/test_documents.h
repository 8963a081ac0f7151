// The self-test's own input documents, written byte by byte so the run needs
// no sample files. Write failures end the run (SelftestAbort).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace selftest {

namespace fs = std::filesystem;

// The file for these object bodies, numbered from 1, object 1 the catalog
// (util::pdf_file_from_objects).
void write_pdf_objects(const fs::path& path, const std::vector<std::string>& bodies);

// n pages of w x h points with /Rotate r; page k shows "P<k>" in Helvetica;
// one outline item "BM" points to page 1.
void write_test_pdf(const fs::path& path, int n, int w, int h, int r);

// One A4 page: blue background, red "P1".
void write_colour_pdf(const fs::path& path);

// "混.pdf" in folder: page 1 of the portrait file, then page 1 of the
// landscape file, through the output pipeline with default options. The
// pipeline's outcome is not looked at: the cases check the file.
fs::path write_mixed_orientation_pdf(const fs::path& folder, const fs::path& portrait,
                                     const fs::path& landscape);

// Writes bytes to a file, ending the run when that fails.
void write_bytes(const fs::path& path, const std::string& bytes);
// Reads a file whole, ending the run when that fails.
std::string read_bytes(const fs::path& path);

}  // namespace selftest
