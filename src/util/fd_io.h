// Whole reads and writes on a descriptor, retrying short transfers and EINTR.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// Writes all of data to fd; false with errno set when a write fails (EIO
// when the write made no progress without an error).
bool write_all(int fd, std::string_view data);

// Creates (mode, truncating an existing file) or replaces nothing else:
// writes data and closes. 0 or the errno of the failing step; a file that
// was opened but not written whole is removed.
int write_new_or_truncate(const std::filesystem::path& path, std::string_view data, int mode,
                          int extra_open_flags = 0);

// Reads fd to its end; 0 or the errno of the failing read.
int read_all(int fd, std::string& out);

}  // namespace util
