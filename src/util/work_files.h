// Work files of one task (a pipeline run, a pass, a merge): each one is
// named in the data folder's work/ and all are removed when the task ends,
// however it ends.
#pragma once

#include <filesystem>
#include <vector>

namespace util {

class WorkFiles {
 public:
  WorkFiles() = default;
  WorkFiles(const WorkFiles&) = delete;
  WorkFiles& operator=(const WorkFiles&) = delete;
  ~WorkFiles();

  // A new name in work/ with this extension (no file is created).
  std::filesystem::path make(const char* ext);
  // Takes a file made elsewhere into the set.
  std::filesystem::path add(std::filesystem::path path);

 private:
  std::vector<std::filesystem::path> paths_;
};

}  // namespace util
