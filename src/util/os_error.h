// The system's description of an errno value with the " (os error N)" suffix
// that every message embedding an operating-system error uses, and the
// errno values callers tell apart.
#pragma once

#include <string>

namespace util {

// "No such file or directory (os error 2)"
std::string os_error_text(int errnum);

// EMFILE or ENFILE: the process or the system has no descriptor to spare.
bool is_out_of_descriptors(int errnum);

}  // namespace util
