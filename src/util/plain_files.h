// The plain files directly inside a folder, for the clean-ups that remove
// some of them.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace util {

// Calls `visit` with each regular file at the top level of `folder` and its
// lstat. Links are never followed (so a clean-up never deletes a link's
// target); a folder that cannot be read visits nothing.
void for_each_plain_file(
    const std::filesystem::path& folder,
    const std::function<void(const std::filesystem::path&, const struct stat&)>& visit);

// When the file was last written, on the system clock.
std::chrono::system_clock::time_point modified_at(const struct stat& st);

}  // namespace util
