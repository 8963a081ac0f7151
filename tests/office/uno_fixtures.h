// Office documents made by LibreOffice itself (make_uno_fixtures.py), once
// per build tree and shared by every test process: the first process to
// need them makes them under a file lock, the others wait and reuse them.
// They are made again whenever the script changes.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "support/commands.h"
#include "support/test_env.h"
#include "util/unique_fd.h"

namespace officetest {

// The password of every locked.* fixture.
inline const char* kFixturePassword = "kmw584";

// The folder holding the documents make_uno_fixtures.py lists; empty when
// they could not be made (the message in *why).
inline std::filesystem::path uno_fixtures(std::string* why = nullptr) {
  namespace fs = std::filesystem;
  const fs::path script = testsupport::source_dir() / "tests" / "office" / "make_uno_fixtures.py";
  const fs::path dir = fs::path(QUORVEL_BUILD_DIR) / "test-fixtures" / "office-uno";
  fs::create_directories(dir.parent_path());
  const util::UniqueFd lock(
      ::open((dir.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock || flock(lock.get(), LOCK_EX) != 0) {
    if (why) *why = "cannot lock the fixture folder";
    return {};
  }
  const std::string stamp = testsupport::read_file(script);
  const fs::path done = dir / "made-by.py";
  fs::path result = dir;
  if (!fs::exists(done) || testsupport::read_file(done) != stamp) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    std::string out;
    const int code = testsupport::run_command({"/usr/bin/python3", "-I", script.string(),
                                               "/usr/bin/soffice", dir.string(), kFixturePassword},
                                              &out);
    if (code == 0) {
      testsupport::write_file(done, stamp);
    } else {
      if (why) *why = "make_uno_fixtures.py failed (" + std::to_string(code) + "): " + out;
      result.clear();
    }
  }
  flock(lock.get(), LOCK_UN);
  return result;
}

}  // namespace officetest
