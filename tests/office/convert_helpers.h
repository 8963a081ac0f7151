// Shared by the office tests: fake programs and PDF checks.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/commands.h"
#include "support/test_env.h"
#include "support/test_pdf_files.h"
#include "util/env.h"

namespace officetest {

namespace fs = std::filesystem;

using testsupport::pdf_text;
using testsupport::ScopedEnv;

// Prepends a /bin/sh shebang to body and sets the permissions to exactly owner read, write and
// execute, so the script can be run; returns path.
inline fs::path write_script(const fs::path& path, const std::string& body) {
  testsupport::write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// A tiny complete PDF, as a shell printf argument list.
inline const char* kShellPdf = "printf '%%PDF-1.4\\n1 0 obj<<>>endobj\\ntrailer<<>>\\n%%%%EOF\\n'";

// Runs pdfinfo and reads the number after "Pages:". Leading spaces are skipped by stoi, so "Pages:
// 2" gives 2. Gives -1 when the label is absent, as when pdfinfo failed.
inline int pdf_pages(const fs::path& pdf) {
  std::string out;
  testsupport::run_command({"pdfinfo", pdf.string()}, &out);
  auto at = out.find("Pages:");
  return at == std::string::npos ? -1 : std::stoi(out.substr(at + 6));
}

// The state letter sits two characters after the last ')', since the command name may hold
// parentheses. An unreadable stat file means no such process, and a zombie ('Z') counts as dead.
inline bool process_alive(int pid) {
  std::string stat = testsupport::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace officetest
