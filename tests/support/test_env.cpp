/*
 * Gives tests scratch folders and scoped environment changes. TempDir makes a unique folder with
 * mkdtemp and removes it recursively on destruction. IsolatedEnv owns one TempDir and points the
 * home, XDG, temporary and data variables into it; ScopedEnv sets variables one at a time. Both
 * save the earlier values and call util::reload_env after each change, so code that reads the
 * environment record sees the new values.
 */
#include "support/test_env.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "util/env.h"

namespace testsupport {

TempDir::TempDir() : TempDir(fs::path(QUORVEL_BUILD_DIR) / "test-tmp") {}

TempDir::TempDir(const fs::path& base) {
  fs::create_directories(base);
  std::string tmpl = (base / "t-XXXXXX").string();
  // Throws rather than leaving an object with no folder; mkdtemp rewrites the X's in tmpl.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Errors are swallowed so the destructor never throws.
  fs::remove_all(path_, ec);
}

IsolatedEnv::IsolatedEnv() {
  const fs::path r = dir_.path();
  const std::vector<std::pair<std::string, fs::path>> vars = {
      {"ZEDID_HOME", r / "data"},         {"HOME", r / "home"},
      {"XDG_DATA_HOME", r / "xdg-data"},  {"XDG_CONFIG_HOME", r / "xdg-config"},
      {"XDG_RUNTIME_DIR", r / "xdg-run"}, {"TMPDIR", r / "tmp"},
  };
  for (const auto& [name, value] : vars) {
    const char* old = getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    // Every folder except ZEDID_HOME's is created here; the data folder starts out absent.
    if (name != "ZEDID_HOME") fs::create_directories(value);
    // Sets mode 0700, owner only.
    if (name == "XDG_RUNTIME_DIR") fs::permissions(value, fs::perms::owner_all);
    setenv(name.c_str(), value.c_str(), 1);
  }
  util::reload_env();
}

IsolatedEnv::~IsolatedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  util::reload_env();
}

namespace {
void set_or_unset(const char* name, const std::optional<std::string>& value) {
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}
}  // namespace

ScopedEnv::~ScopedEnv() {
  // Restores newest first, so a variable set twice ends with its value from before the first
  // set(). Example: with A=1, set A=2 and then set A=3 saves 1 and then 2; undoing restores 2,
  // then 1, leaving 1.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
    set_or_unset(it->first.c_str(), it->second);
  util::reload_env();
}

void ScopedEnv::set(const char* name, const std::optional<std::string>& value) {
  const char* old = getenv(name);
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  set_or_unset(name, value);
  util::reload_env();
}

fs::path exe_path() { return QUORVEL_EXE_PATH; }
fs::path source_dir() { return QUORVEL_SOURCE_DIR; }
fs::path pdfium_lib() { return QUORVEL_PDFIUM_LIB; }

void write_file(const fs::path& p, const std::string& contents) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << contents;
}

// A file that cannot be opened yields an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace testsupport
