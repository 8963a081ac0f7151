// Test isolation: every test that touches files runs with its own data
// folder and its own HOME/XDG folders, so no test reaches a real desktop or
// the user's real data.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/commands.h"

namespace testsupport {

namespace fs = std::filesystem;

// A fresh folder under the build tree's tmp, removed on destruction.
class TempDir {
 public:
  TempDir();
  // A fresh folder in base instead. For folders another user must reach
  // (base = "/tmp"): a clone may live in a folder only its owner can enter.
  explicit TempDir(const fs::path& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Points ZEDID_HOME, HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR
// and TMPDIR into a TempDir and re-reads the environment record; restores
// them on destruction. ZEDID_HOME = root/home-data.
class IsolatedEnv {
 public:
  IsolatedEnv();
  ~IsolatedEnv();
  const fs::path& root() const { return dir_.path(); }
  fs::path data() const { return dir_.path() / "data"; }

 private:
  TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Sets environment variables (nullopt: unsets) and re-reads the environment
// record; puts the old values back on destruction, newest first.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const char* name, const std::optional<std::string>& value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The built quorvel-pdf executable, the source tree, the pinned libpdfium.so.
fs::path exe_path();
fs::path source_dir();
fs::path pdfium_lib();

// Writes a file (parents created).
void write_file(const fs::path& p, const std::string& contents);
std::string read_file(const fs::path& p);

}  // namespace testsupport
