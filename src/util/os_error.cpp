#include "util/os_error.h"

#include <cerrno>
#include <system_error>

namespace util {

std::string os_error_text(int errnum) {
  return std::system_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

bool is_out_of_descriptors(int errnum) { return errnum == EMFILE || errnum == ENFILE; }

}  // namespace util
