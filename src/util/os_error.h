// The system's description of an errno value with the " (os error N)" suffix
// that every message embedding an operating-system error uses.
#pragma once

#include <string>

namespace util {

// "No such file or directory (os error 2)"
std::string os_error_text(int errnum);

}  // namespace util
