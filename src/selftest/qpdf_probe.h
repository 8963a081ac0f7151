// qpdf run on an output to see its encryption from outside the pipeline.
// The password reaches qpdf in memory, never on its command line.
#pragma once

#include <filesystem>
#include <string>

namespace selftest {

struct QpdfShown {
  bool ok = false;     // qpdf ended with success
  std::string output;  // its standard output
};

QpdfShown qpdf_show_encryption(const std::filesystem::path& pdf, const std::string& password);

// qpdf --check with the given password; true when qpdf succeeded.
bool qpdf_check_with_password(const std::filesystem::path& pdf, const std::string& password);

}  // namespace selftest
