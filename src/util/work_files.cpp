/*
 * Holds work file paths for one owner and removes each of them when the owner is destroyed.
 * Removal errors, such as a file that was never created, are ignored.
 */
#include "util/work_files.h"

#include <system_error>
#include <utility>

#include "util/data_folder.h"

namespace util {

WorkFiles::~WorkFiles() {
  std::error_code ec;
  for (const auto& p : paths_) std::filesystem::remove(p, ec);
}

std::filesystem::path WorkFiles::make(const char* ext) { return add(new_work_file_path(ext)); }

std::filesystem::path WorkFiles::add(std::filesystem::path path) {
  paths_.push_back(std::move(path));
  return paths_.back();
}

}  // namespace util
