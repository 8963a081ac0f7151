// A program that records the argv it was started with, for tests of what
// reaches a started program.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/test_env.h"

namespace platformtest {

namespace fs = std::filesystem;

// A shell script writing its arguments NUL-separated to record (argv[0]
// first when with_argv0), via a temporary name so a reader never sees half.
inline void write_argv_recorder(const fs::path& exe, const fs::path& record, bool with_argv0) {
  testsupport::write_file(
      exe,
      "#!/bin/sh\nout='" + record.string() + "'\n: > \"$out.tmp\"\nfor a in " +
          (with_argv0 ? "\"$0\" " : "") +
          "\"$@\"; do printf '%s\\0' \"$a\" >> \"$out.tmp\"; done\nmv \"$out.tmp\" \"$out\"\n");
  fs::permissions(exe, fs::perms::owner_all);
}

// Waits up to 5 s for the record, then returns and removes it.
inline std::vector<std::string> take_argv_record(const fs::path& record) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 100 && !fs::exists(record); ++i) std::this_thread::sleep_for(50ms);
  const std::string raw = testsupport::read_file(record);
  std::error_code ec;
  fs::remove(record, ec);
  std::vector<std::string> out;
  size_t start = 0;
  while (start < raw.size()) {
    size_t nul = raw.find('\0', start);
    if (nul == std::string::npos) break;
    out.push_back(raw.substr(start, nul - start));
    start = nul + 1;
  }
  return out;
}

}  // namespace platformtest
