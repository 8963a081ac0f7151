// log.txt in the data folder: "YYYY-MM-DD HH:MM:SS message\n", local time.
//
// Each line is one write() on an O_APPEND descriptor, so lines from several
// threads and processes never interleave. The file is deleted first when it
// has grown beyond 1,000,000 bytes. Failures are ignored. Never log a
// password or a share token.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace util {

inline constexpr long long kLogMaxBytes = 1000000;

void append_log(std::string_view message);

// The line for a given local time, without the line feed. Line breaks in the
// message become blanks and invalid UTF-8 becomes U+FFFD.
std::string format_log_line(const std::tm& local, std::string_view message);

}  // namespace util
