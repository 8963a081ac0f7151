// What the recent outputs window needs to know of one listed path.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace app {

inline constexpr size_t kRecentShown = 20;

// The file is there to open: an absolute path naming a regular file itself,
// not a folder and not a symbolic link. Paths in recent.txt are data; a
// relative one would mean whatever the working folder makes of it.
bool recent_file_exists(const std::filesystem::path& path);

// The last component as UTF-8 text (invalid sequences become U+FFFD); empty
// when the path has none.
std::string recent_file_name(const std::filesystem::path& path);

}  // namespace app
